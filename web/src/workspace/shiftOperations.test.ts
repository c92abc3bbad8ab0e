import { describe, expect, it } from 'vitest';
import { RecordValidationError, type Actor, type CashSummary, type Shift, type WorkspaceSnapshot } from '../domain';
import { NOW, order, sale, SCOPE, testUuid, ZERO_TOTALS } from '../domain/testData';
import { workspace } from './catalogTestData';
import { SUMMARY_CHANGED_MESSAGE } from './cashControlMachine';
import {
  CLOSE_CURRENT_FIRST_MESSAGE,
  NO_OPEN_SHIFT_MESSAGE,
  OPENING_AMOUNT_MESSAGE,
  SHIFT_ALREADY_OPEN_MESSAGE,
  SHIFT_NOT_THIS_REGISTER_MESSAGE,
  VERIFY_PREVIOUS_SHIFT_MESSAGE,
} from './shiftOperations';
import { shiftCashSummary } from './shiftCashSummary';
import { createFakeAdapter, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

const supervisor: Actor = { id: 'u-sup', name: 'Sofía', role: 'supervisor' };
const ventas: Actor = { id: 'u-ventas', name: 'Víctor', role: 'ventas' };

function shift(overrides: Partial<Shift> = {}): Shift {
  return { id: testUuid(), scope: SCOPE, openedAt: NOW, openingCents: 50000, movements: [], closedAt: null, countedCents: null, ...overrides };
}

/** A cash sale of 11900 paid with 20000 in the given shift. */
function cashSale(shiftId: string) {
  return sale({
    order: order(),
    totals: { ...ZERO_TOTALS, grossCents: 11900, subtotalCents: 10259, taxCents: 1641, totalCents: 11900, units: 1 },
    payment: { method: 'cash', receivedCents: 20000 },
    changeCents: 8100,
    shiftId,
  });
}

async function open(initial: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const controller = new Workspace(repository, () => initial, live);
  await controller.initialize();
  const current = () => controller.store.getState().snapshot!;
  return { controller, repository, current };
}

const expected = (snapshot: WorkspaceSnapshot, shiftId?: string) => shiftCashSummary(snapshot, shiftId ?? snapshot.currentShift!.id).expectedCents;

describe('expected cash', () => {
  it.each([
    ['no movements', [], 61900],
    ['a withdrawal of 1000', [['out', 1000]], 60900],
    ['a deposit and a withdrawal', [['in', 2500], ['out', 61900]], 2500],
    ['withdrawing everything', [['out', 61900]], 0],
  ] as const)('opening 50000 and a cash sale of 11900 paid with 20000, then %s', async (_, movements, cents) => {
    const current = shift();
    const { controller, current: now } = await open(workspace({ currentShift: current, sales: [cashSale(current.id)] }));
    for (const [kind, amount] of movements) await controller.movement(kind, amount, 'Pago a proveedor');
    expect(expected(now())).toBe(cents);
  });

  it('refuses a withdrawal beyond the drawer and records nothing', async () => {
    const current = shift({ openingCents: 500 });
    const { controller, current: now, repository } = await open(workspace({ currentShift: current }));
    await expect(controller.movement('out', 501, 'Cambio')).rejects.toThrow('El retiro supera el efectivo esperado en caja');
    expect(now().currentShift?.movements).toEqual([]);
    expect(repository.writes).toEqual([]);
  });

  it('counts card, transfer, credit and mixed sales apart from the drawer; cancelled cash stays in it', async () => {
    const current = shift();
    const sales = [
      cashSale(current.id),
      { ...cashSale(current.id), status: 'cancelled', cancelledAt: NOW },
      sale({ payment: { method: 'card', operatorConfirmed: true }, shiftId: current.id }),
      sale({ payment: { method: 'credit', simulationAcknowledged: true }, status: 'credit', shiftId: current.id }),
      cashSale(testUuid()),
    ];
    const snapshot = workspace({ currentShift: current, sales });
    expect(shiftCashSummary(snapshot, current.id)).toEqual<CashSummary>({
      expectedCents: 50000 + 11900 * 2,
      salesCents: 11900 + 10000 + 10000,
      refundsCents: 0,
      taxCents: 1641 + 1379 + 1379,
      discountCents: 0,
      cashCents: 11900 * 2,
      debitCardCents: 10000,
      creditCardCents: 0,
      transferCents: 0,
      storeCreditCents: 10000,
      onAccountCents: 10000,
      ordersCount: 3,
      mixedOrdersCount: 0,
    });
    expect(() => shiftCashSummary(snapshot, testUuid())).toThrow('Turno no encontrado');
  });
});

describe('openShift', () => {
  it('opens a local shift for the current order’s register without a control', async () => {
    const { controller, current } = await open(workspace());
    const opened = await controller.openShift(30000);
    expect(current().currentShift).toEqual(opened);
    expect(opened).toMatchObject({ scope: SCOPE, openingCents: 30000, movements: [], closedAt: null, countedCents: null });
    expect(opened.remoteId).toBeUndefined();
    expect(current().cashControls).toEqual({});
    await expect(controller.openShift(1)).rejects.toThrow(SHIFT_ALREADY_OPEN_MESSAGE);
  });

  it.each([-1, 1.5, Number.NaN, 2 ** 53])('refuses an opening of %s', async (cents) => {
    const { controller } = await open(workspace());
    await expect(controller.openShift(cents)).rejects.toThrow(OPENING_AMOUNT_MESSAGE);
  });

  it('in live mode takes the service session’s id and opening time', async () => {
    const live = createFakeAdapter();
    live.answer('openShift', () => ({ id: 'ses-9', openedAt: '2025-03-01T09:00:00.000Z' }));
    const { controller } = await open(workspace({ mode: 'live' }), live);
    const opened = await controller.openShift(10000);
    expect(opened).toMatchObject({ remoteId: 'ses-9', openedAt: '2025-03-01T09:00:00.000Z', openingCents: 10000 });
    expect(live.effects.map((call) => call.args)).toEqual([[10000, SCOPE]]);
  });
});

describe('movements and closes', () => {
  it.each([
    ['', '', 'Ingreso de efectivo'],
    ['Cambio', 'REF-1', 'Cambio · REF-1'],
    ['', 'REF-2', 'Ingreso de efectivo · REF-2'],
    ['x'.repeat(119) + '😀', 'R', 'x'.repeat(119)],
  ])('a deposit with reason %j and reference %j is recorded as %j', async (reason, reference, recorded) => {
    const current = shift();
    const { controller, current: now } = await open(workspace({ currentShift: current }));
    const id = testUuid();
    await controller.cashCommand({ id, shiftId: current.id, type: 'movement', movementType: 'deposit', amountCents: 700, reason, reference });
    expect(now().currentShift?.movements).toEqual([{ id, kind: 'in', amountCents: 700, reason: recorded, createdAt: expect.any(String) }]);
  });

  it('closing at the expected cash moves the shift to the closed ones; the same close again changes nothing', async () => {
    const current = shift();
    const { controller, current: now, repository } = await open(workspace({ currentShift: current, closedShifts: [shift()] }));
    const command = { id: 'close-1', shiftId: current.id, type: 'close', countedCents: 50000, note: '' };
    const control = await controller.cashCommand(command);
    expect(control).toMatchObject({ status: 'closed', approvalStatus: 'none' });
    expect(now().currentShift).toBeNull();
    expect(now().closedShifts[0]).toMatchObject({ id: current.id, countedCents: 50000, closedAt: expect.any(String) });
    expect(now().closedShifts).toHaveLength(2);
    const writes = repository.writes.length;
    await expect(controller.cashCommand(command)).resolves.toEqual(control);
    expect(repository.writes).toHaveLength(writes);
  });

  it('without an open shift, movement and closeShift fail before any transaction', async () => {
    const { controller } = await open(workspace());
    const attempts = [controller.movement('in', 100, 'Cambio'), controller.closeShift(0)];
    expect(controller.store.getState().pending).toBe(0);
    for (const attempt of attempts) await expect(attempt).rejects.toThrow(NO_OPEN_SHIFT_MESSAGE);
  });

  it('refuses a shift of another register or an unknown one', async () => {
    const foreign = shift({ scope: { ...SCOPE, registerId: 'r2' } });
    const { controller } = await open(workspace({ currentShift: foreign }));
    for (const shiftId of [foreign.id, testUuid()]) {
      await expect(controller.cashCommand({ id: 'c', shiftId, type: 'close', countedCents: 0, note: '' })).rejects.toThrow(
        SHIFT_NOT_THIS_REGISTER_MESSAGE,
      );
    }
  });
});

describe('review, reopening and thresholds', () => {
  it('a close waiting for review keeps the shift current; approval closes it, a changed summary refuses', async () => {
    const current = shift();
    const { controller: seller, current: pendingNow } = await open(workspace({ currentShift: current, actor: ventas }));
    await seller.cashCommand({ id: 'close-1', shiftId: current.id, type: 'close', countedCents: 30000, note: 'Faltante' });
    const pending = pendingNow();
    expect(pending.currentShift?.id).toBe(current.id);
    expect(pending.cashControls[current.id]).toMatchObject({ status: 'pending_review', approvalStatus: 'pending' });

    const boss = new Workspace(createMemoryRepository({ ...structuredClone(pending), actor: supervisor }), () => pending);
    await boss.initialize();
    const approve = { id: 'decide-1', shiftId: current.id, type: 'decide', decision: 'approve', reason: 'Revisado' };
    const control = await boss.cashCommand(approve);
    expect(control).toMatchObject({ status: 'closed', approvalStatus: 'approved', pendingClose: null, closedBy: supervisor });
    expect(boss.store.getState().snapshot!.currentShift).toBeNull();

    // A sale received after the request changes the figures the seller counted.
    const changed = workspace({ ...structuredClone(pending), actor: supervisor, sales: [cashSale(current.id)] });
    const late = new Workspace(createMemoryRepository(changed), () => changed);
    await late.initialize();
    await expect(late.cashCommand(approve)).rejects.toThrow(SUMMARY_CHANGED_MESSAGE);
  });

  it('reopening brings a closed shift back as current, its cash summed from its own sales again', async () => {
    const first = shift();
    const { controller, current } = await open(workspace({ currentShift: first, sales: [cashSale(first.id)] }));
    await controller.closeShift(61900);
    const second = await controller.openShift(0);
    const reopen = { id: 'reopen-1', shiftId: first.id, type: 'reopen', reason: 'Venta olvidada' };
    await expect(controller.cashCommand(reopen)).rejects.toThrow(CLOSE_CURRENT_FIRST_MESSAGE);

    await controller.closeShift(0);
    const control = await controller.cashCommand(reopen);
    expect(control).toMatchObject({ status: 'open', closed: null });
    expect(current().currentShift).toMatchObject({ id: first.id, closedAt: null, countedCents: null });
    expect(current().closedShifts.map((entry) => entry.id)).toEqual([second.id]);
    expect(expected(current())).toBe(61900);
  });

  it('an admin’s opening command outside live mode changes the shift’s opening and its expected cash', async () => {
    const current = shift();
    const { controller, current: now } = await open(workspace({ currentShift: current }));
    const control = await controller.cashCommand({ id: 'o-1', shiftId: current.id, type: 'opening', amountCents: 42000 });
    expect(control.openingCentsOverride).toBe(42000);
    expect(now().currentShift?.openingCents).toBe(42000);
    expect(expected(now())).toBe(42000);
  });

  it('outside live mode a thresholds command is kept in the settings that the next commands read', async () => {
    const current = shift();
    const { controller, current: now } = await open(workspace({ currentShift: current }));
    const thresholds = { warningDifferenceCents: 100, noteRequiredDifferenceCents: 50, approvalRequiredDifferenceCents: 500, extraordinaryWithdrawCents: 2000 };
    await controller.cashCommand({ id: 't-1', shiftId: current.id, type: 'thresholds', thresholds });
    expect(now().settings.cash).toEqual({ ...thresholds, noteRequiredDifferenceCents: 100 });
    // A difference of 600 now needs approval (the admin gives it) and a note.
    await expect(controller.closeShift(50600)).rejects.toThrow('La diferencia de caja requiere una nota');
    const control = await controller.cashCommand({ id: 'c-1', shiftId: current.id, type: 'close', countedCents: 50600, note: 'Sobrante' });
    expect(control).toMatchObject({ status: 'closed', approvalStatus: 'approved' });
  });
});

describe('in live mode', () => {
  const cashier: Actor = { id: 'u-cash', name: 'Carmen', role: 'staff' };
  async function liveShift(overrides: Record<string, unknown> = {}) {
    const current = shift({ remoteId: 'ses-1' });
    const live = createFakeAdapter();
    live.answer('actor', () => cashier);
    live.answer('cashSummary', () => summaryOf(50000));
    const opened = await open(workspace({ mode: 'live', currentShift: current, ...overrides }), live);
    return { ...opened, live, shiftId: current.id };
  }

  it('checks the drawer movement before the service hears of it', async () => {
    const { controller, live, shiftId, repository } = await liveShift();
    const deposit = { shiftId, type: 'movement', movementType: 'deposit', amountCents: 100, reference: '' };
    // Too short a reason for a movement record, and an id that is not a UUID.
    await expect(controller.cashCommand({ ...deposit, id: testUuid(), reason: 'ab' })).rejects.toBeInstanceOf(RecordValidationError);
    await expect(controller.cashCommand({ ...deposit, id: 'not-a-uuid', reason: 'Cambio' })).rejects.toBeInstanceOf(RecordValidationError);
    expect(live.calls.filter((call) => call.operation === 'cashCommand')).toEqual([]);
    expect(repository.writes).toEqual([]);
  });

  it('keeps the service’s answer over the local result', async () => {
    const { controller, live, shiftId, current } = await liveShift();
    live.answer('cashCommand', () => ({
      status: 'pending_review',
      approvalStatus: 'pending',
      openingCents: 40000,
      closedAt: null,
      countedCents: 49000,
      expectedCents: 50500,
      summary: summaryOf(50000),
    }));
    // Locally a count at the expected cash closes at once; the service holds it for review.
    const control = await controller.cashCommand({ id: 'close-1', shiftId, type: 'close', countedCents: 50000, note: 'Conteo' });
    expect(control).toMatchObject({ status: 'pending_review', approvalStatus: 'pending', closed: null, closedBy: null });
    expect(control.pendingClose).toMatchObject({ countedCents: 49000, differenceCents: -1500, summary: { expectedCents: 50500 }, requestedBy: cashier });
    expect(current().currentShift).toMatchObject({ id: shiftId, openingCents: 40000, closedAt: null });
    const [call] = live.effects.filter((entry) => entry.operation === 'cashCommand');
    expect(call?.args.slice(2)).toEqual([summaryOf(50000), null]);
  });

  it('closes the shift at the service’s time', async () => {
    const { controller, live, shiftId, current } = await liveShift();
    live.answer('cashCommand', () => ({
      status: 'closed',
      approvalStatus: 'none',
      openingCents: 50000,
      closedAt: '2025-03-01T20:00:00.000Z',
      countedCents: 50000,
      expectedCents: 50000,
      summary: summaryOf(50000),
    }));
    await controller.cashCommand({ id: 'close-1', shiftId, type: 'close', countedCents: 50000, note: '' });
    expect(current().closedShifts[0]).toMatchObject({ id: shiftId, closedAt: '2025-03-01T20:00:00.000Z', countedCents: 50000 });
    expect(current().cashControls[shiftId]?.closedBy).toEqual(cashier);
  });

  it('refuses an earlier shift whose state only the service knows', async () => {
    const unsettled = shift();
    const { controller, live } = await liveShift({ closedShifts: [unsettled] });
    await expect(controller.cashCommand({ id: 'r', shiftId: unsettled.id, type: 'reopen', reason: 'Revisar' })).rejects.toThrow(
      VERIFY_PREVIOUS_SHIFT_MESSAGE,
    );
    expect(live.effects).toEqual([]);
  });
});

function summaryOf(expectedCents: number): CashSummary {
  return {
    expectedCents,
    salesCents: 0,
    refundsCents: 0,
    taxCents: 0,
    discountCents: 0,
    cashCents: 0,
    debitCardCents: 0,
    creditCardCents: 0,
    transferCents: 0,
    storeCreditCents: 0,
    onAccountCents: 0,
    ordersCount: 0,
    mixedOrdersCount: 0,
  };
}
