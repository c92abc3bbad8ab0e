import { describe, expect, it } from 'vitest';
import {
  orderSchema,
  parseRecord,
  RecordValidationError,
  workspaceSettingsSchema,
  type Actor,
  type DiscountApproval,
  type Order,
  type WorkspaceSnapshot,
} from '../domain';
import { order as emptyOrder, product, testUuid, workspace } from './catalogTestData';
import {
  decideDiscountApproval,
  DECIDER_ROLE_TEXT,
  DECISION_REASON_TEXT,
  NO_APPROVAL_NEEDED_TEXT,
  OWN_REQUEST_TEXT,
  REASON_LENGTH_TEXT,
  refreshApprovals,
  REQUEST_BLOCKED_TEXT,
  REQUEST_SETTLED_TEXT,
  requestDiscountApproval,
} from './discountApprovals';
import {
  APPROVAL_NEEDED_TEXT,
  approvalFingerprint,
  enforceDiscountPolicy,
  evaluateDiscount,
  POLICY_MAXIMUM_TEXT,
  validApproval,
} from './discountPolicy';
import { createFakeAdapter, FAKE_OWNER_MISMATCH, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

const NOW = '2026-03-10T05:00:00.000Z';
const clock = { now: () => NOW, newId: testUuid };
const enabled = parseRecord(workspaceSettingsSchema, { discounts: { enabled: true } });
const disabled = parseRecord(workspaceSettingsSchema, {});
const ventas: Actor = { id: 'u-ventas', name: 'Vero', role: 'ventas' };
const supervisor: Actor = { id: 'u-sup', name: 'Sara', role: 'supervisor' };
const admin: Actor = { id: 'u-admin', name: 'Adán', role: 'admin' };

const cafe = product({ id: 'p-cafe', sku: 'CAF', priceCents: 10000 });
const pan = product({ id: 'p-pan', sku: 'PAN', priceCents: 2500 });

function sellable(overrides: Record<string, unknown> = {}): Order {
  return parseRecord(orderSchema, {
    ...emptyOrder(),
    lines: [
      { product: cafe, quantity: 1 },
      { product: pan, quantity: 2 },
    ],
    ...overrides,
  });
}

/** One 10000-cent line at `price`, listed at `base`. */
function priced(price: number, base?: number, discount: unknown = { kind: 'none' }): Order {
  return parseRecord(orderSchema, {
    ...emptyOrder(),
    lines: [{ product: { ...cafe, priceCents: price }, quantity: 1, basePriceCents: base }],
    discount,
  });
}

const percent = (basisPoints: number) => ({ kind: 'percent', basisPoints });

describe('evaluateDiscount', () => {
  it.each([
    ['policy disabled, 60 %', priced(10000, undefined, percent(6000)), disabled, ventas, 'allowed', 6000, 500],
    ['ventas, 10 % of a 5000 maximum', priced(10000, undefined, percent(1000)), enabled, ventas, 'approval_required', 1000, 500],
    ['ventas, 60 %', priced(10000, undefined, percent(6000)), enabled, ventas, 'blocked', 6000, 500],
    ['ventas, within its own 5 %', priced(10000, undefined, percent(500)), enabled, ventas, 'allowed', 500, 500],
    ['a price lowered from 10000 to 9000', priced(9000, 10000), enabled, ventas, 'approval_required', 1000, 500],
    ['a price raised above its base', priced(11000, 10000), enabled, ventas, 'allowed', 0, 500],
    ['admin, 50 %', priced(10000, undefined, percent(5000)), enabled, admin, 'allowed', 5000, 5000],
    ['no discount at all', priced(10000), enabled, { ...ventas, role: 'staff' }, 'allowed', 0, 0],
  ] as const)('%s', (_name, order, settings, actor, outcome, basisPoints, automaticLimit) => {
    expect(evaluateDiscount(order, settings, actor)).toMatchObject({ outcome, basisPoints, automaticLimit });
  });

  it('gives a role missing from the table no automatic share, and never more than the maximum', () => {
    const settings = parseRecord(workspaceSettingsSchema, {
      discounts: { enabled: true, maxDiscountBasisPoints: 800, roleAutoApprovalBasisPoints: { admin: 9000 } },
    });
    expect(evaluateDiscount(priced(10000, undefined, percent(100)), settings, supervisor)).toMatchObject({
      outcome: 'approval_required',
      automaticLimit: 0,
    });
    expect(evaluateDiscount(priced(10000, undefined, percent(900)), settings, admin)).toMatchObject({
      outcome: 'blocked',
      automaticLimit: 800,
    });
  });
});

describe('approvalFingerprint', () => {
  const base = sellable();
  const reversed = { ...base, lines: [...base.lines].reverse() };

  it('does not depend on the order of the lines', () => {
    expect(approvalFingerprint(reversed)).toBe(approvalFingerprint(base));
  });

  it.each([
    ['a quantity', { lines: [{ ...base.lines[0]!, quantity: 2 }, base.lines[1]!] }],
    ['a price', { lines: [{ ...base.lines[0]!, product: { ...cafe, priceCents: 9999 } }, base.lines[1]!] }],
    ['a base price', { lines: [{ ...base.lines[0]!, basePriceCents: 12000 }, base.lines[1]!] }],
    ['a line removed', { lines: [base.lines[0]!] }],
    ['the order discount', { discount: percent(1000) }],
    ['the customer', { customer: { id: 'c-ana', name: 'Ana' } }],
    ['quote mode', { quoteMode: true }],
    ['the register', { scope: { ...base.scope, registerId: 'r2' } }],
    ['a line responsible', { lines: [{ ...base.lines[0]!, responsibleId: 'e-1' }, base.lines[1]!] }],
  ])('changes with %s', (_name, change) => {
    expect(approvalFingerprint({ ...base, ...change } as Order)).not.toBe(approvalFingerprint(base));
  });
});

function approval(order: Order, overrides: Partial<DiscountApproval> = {}): DiscountApproval {
  return {
    id: testUuid(),
    orderId: order.id,
    fingerprint: approvalFingerprint(order),
    requestedBy: ventas,
    requestedAt: '2026-03-10T04:50:00.000Z',
    expiresAt: '2026-03-10T05:05:00.000Z',
    reason: 'Cliente frecuente',
    status: 'approved',
    decidedBy: supervisor,
    decidedAt: '2026-03-10T04:55:00.000Z',
    decisionReason: 'De acuerdo',
    ...overrides,
  };
}

describe('validApproval and enforceDiscountPolicy', () => {
  const order = priced(10000, undefined, percent(1000));

  it.each([
    ['approved, unchanged and running', {}, true],
    ['pending', { status: 'pending' as const }, false],
    ['rejected', { status: 'rejected' as const }, false],
    ['of another order', { orderId: testUuid() }, false],
    ['for other content', { fingerprint: approvalFingerprint(priced(10000, undefined, percent(900))) }, false],
    // Compared as instants: a text comparison would keep both of these running.
    ['ending at this very instant, written without milliseconds', { expiresAt: '2026-03-10T05:00:00Z' }, false],
    ['ended half an hour ago, written with a later-looking offset', { expiresAt: '2026-03-10T05:30:00+01:00' }, false],
    // And a text comparison would end this one, six hours early.
    ['running, written with a Mexico City offset', { expiresAt: '2026-03-10T00:30:00-06:00' }, true],
    ['with an unreadable expiry', { expiresAt: 'mañana' }, false],
  ])('%s', (_name, overrides, valid) => {
    const record = approval(order, overrides);
    expect(validApproval(order, [record], NOW)).toBe(valid ? record : undefined);
  });

  it('lets a required discount through only with a valid approval and never past the maximum', () => {
    expect(() => enforceDiscountPolicy(order, enabled, ventas, [], NOW)).toThrow(APPROVAL_NEEDED_TEXT);
    expect(enforceDiscountPolicy(order, enabled, ventas, [approval(order)], NOW)).toBeDefined();
    const tooMuch = priced(10000, undefined, percent(6000));
    expect(() => enforceDiscountPolicy(tooMuch, enabled, ventas, [approval(tooMuch)], NOW)).toThrow(POLICY_MAXIMUM_TEXT);
    expect(enforceDiscountPolicy(tooMuch, disabled, ventas, [], NOW)).toBeUndefined();
  });
});

async function open(initial: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const controller = new Workspace(repository, () => initial, live);
  await controller.initialize();
  return { controller, repository, current: () => controller.store.getState().snapshot! };
}

function policyWorkspace(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return workspace({
    currentOrder: priced(10000, undefined, percent(1000)),
    settings: { discounts: { enabled: true, requestExpiresMinutes: 15 } },
    actor: ventas,
    ...overrides,
  });
}

describe('requestDiscountApproval', () => {
  it('records a pending approval of the order as it stands and audits the request', async () => {
    const { controller, current } = await open(policyWorkspace());
    const requested = await requestDiscountApproval(controller, '  Cliente frecuente  ', clock);
    expect(requested).toMatchObject({
      orderId: current().currentOrder.id,
      fingerprint: approvalFingerprint(current().currentOrder),
      requestedBy: ventas,
      requestedAt: NOW,
      expiresAt: '2026-03-10T05:15:00.000Z',
      reason: 'Cliente frecuente',
      status: 'pending',
    });
    expect(current().discountApprovals).toEqual([requested]);
    expect(current().audit.at(-1)).toMatchObject({ action: 'discount_requested', entityId: requested.id, detail: 'Cliente frecuente' });
  });

  it('returns the same pending approval for the unchanged order, and a new one once a quantity changes', async () => {
    const { controller, repository, current } = await open(policyWorkspace());
    const first = await requestDiscountApproval(controller, 'Cliente frecuente', clock);
    await expect(requestDiscountApproval(controller, 'Otra vez', clock)).resolves.toEqual(first);
    expect(repository.writes).toHaveLength(1);

    await controller.quantity(cafe.id, 2);
    const approved = { ...first, status: 'approved' as const };
    expect(validApproval(current().currentOrder, [approved], NOW)).toBeUndefined();
    const second = await requestDiscountApproval(controller, 'Cliente frecuente', clock);
    expect(second.id).not.toBe(first.id);
    expect(current().discountApprovals.map((entry) => entry.id)).toEqual([second.id, first.id]);
  });

  it.each([
    ['no approval is needed', percent(300), NO_APPROVAL_NEEDED_TEXT],
    ['the discount is above the maximum', percent(6000), REQUEST_BLOCKED_TEXT],
  ])('is refused when %s', async (_name, discount, message) => {
    const { controller, repository } = await open(policyWorkspace({ currentOrder: priced(10000, undefined, discount) }));
    await expect(requestDiscountApproval(controller, 'Cliente frecuente', clock)).rejects.toThrow(message);
    expect(repository.writes).toHaveLength(0);
  });

  it('refuses a reason shorter than 3 characters once trimmed', async () => {
    const { controller } = await open(policyWorkspace());
    await expect(requestDiscountApproval(controller, '  ok  ', clock)).rejects.toBeInstanceOf(RecordValidationError);
  });

  it('takes the service id and expiry in live mode, after the owner check', async () => {
    const live = createFakeAdapter();
    live.answer('requestApproval', () => ({ id: 'ap-9', expiresAt: '2026-03-10T05:20:00.000Z' }));
    const { controller } = await open(policyWorkspace({ mode: 'live' }), live);
    const requested = await requestDiscountApproval(controller, 'Cliente frecuente', clock);
    expect(requested).toMatchObject({ remoteId: 'ap-9', expiresAt: '2026-03-10T05:20:00.000Z' });


    const other = createFakeAdapter();
    other.ownerMismatch = new Error(FAKE_OWNER_MISMATCH);
    const foreign = await open(policyWorkspace({ mode: 'live' }), other);
    await expect(requestDiscountApproval(foreign.controller, 'Cliente frecuente', clock)).rejects.toThrow(FAKE_OWNER_MISMATCH);
    expect(other.calls.map((call) => call.operation)).not.toContain('requestApproval');
  });
});

describe('decideDiscountApproval', () => {
  const requestedOrder = priced(10000, undefined, percent(1000));
  const pendingOf = (requestedBy: Actor, overrides: Partial<DiscountApproval> = {}) =>
    approval(requestedOrder, { requestedBy, status: 'pending', decidedBy: null, decidedAt: null, decisionReason: '', ...overrides });

  it('stores the decision of a supervisor and audits it', async () => {
    const pending = pendingOf(ventas);
    const { controller, current } = await open(
      policyWorkspace({ currentOrder: requestedOrder, actor: supervisor, discountApprovals: [pending] }),
    );
    const decided = await decideDiscountApproval(controller, pending.id, 'approved', '  Cliente de años ', clock);
    expect(decided).toMatchObject({ status: 'approved', decidedBy: supervisor, decidedAt: NOW, decisionReason: 'Cliente de años' });
    expect(current().discountApprovals).toEqual([decided]);
    expect(current().audit.at(-1)).toMatchObject({ action: 'discount_approved', entityId: pending.id, detail: 'Cliente de años' });
    expect(enforceDiscountPolicy(requestedOrder, current().settings, ventas, current().discountApprovals, NOW)).toEqual(decided);
  });

  it('lets an administrator decide their own request', async () => {
    const pending = pendingOf(admin);
    const { controller } = await open(policyWorkspace({ actor: admin, discountApprovals: [pending] }));
    await expect(decideDiscountApproval(controller, pending.id, 'rejected', 'Demasiado', clock)).resolves.toMatchObject({
      status: 'rejected',
    });
  });

  it.each([
    ['a seller', ventas, pendingOf(supervisor), 'Aprobado', DECIDER_ROLE_TEXT],
    ['a supervisor deciding their own request', supervisor, pendingOf(supervisor), 'Aprobado', OWN_REQUEST_TEXT],
    ['an approval already decided', supervisor, pendingOf(ventas, { status: 'approved' }), 'Aprobado', REQUEST_SETTLED_TEXT],
    ['an expired approval', supervisor, pendingOf(ventas, { expiresAt: '2026-03-10T04:59:00.000Z' }), 'Aprobado', REQUEST_SETTLED_TEXT],
    ['an approval ending now, written without milliseconds', supervisor, pendingOf(ventas, { expiresAt: '2026-03-10T05:00:00Z' }), 'Aprobado', REQUEST_SETTLED_TEXT],
    ['a reason of 2 characters', supervisor, pendingOf(ventas), '  sí  ', DECISION_REASON_TEXT],
  ])('is refused for %s', async (_name, actor, pending, reason, message) => {
    const { controller, repository } = await open(policyWorkspace({ actor, discountApprovals: [pending] }));
    await expect(decideDiscountApproval(controller, pending.id, 'approved', reason, clock)).rejects.toThrow(message);
    expect(repository.writes).toHaveLength(0);
  });

  it('refuses an unknown id and a reason above 500 characters', async () => {
    const pending = pendingOf(ventas);
    const { controller } = await open(policyWorkspace({ actor: supervisor, discountApprovals: [pending] }));
    await expect(decideDiscountApproval(controller, testUuid(), 'approved', 'Aprobado', clock)).rejects.toThrow(REQUEST_SETTLED_TEXT);
    await expect(decideDiscountApproval(controller, pending.id, 'approved', 'x'.repeat(501), clock)).rejects.toBeInstanceOf(
      RecordValidationError,
    );
  });

  it('sends the decision to the service in live mode and keeps nothing when it refuses', async () => {
    const pending = pendingOf(ventas, { remoteId: 'ap-9' });
    const live = createFakeAdapter();
    live.failNext('decideApproval', 'before', new Error('Sin conexión'));
    const { controller, current } = await open(policyWorkspace({ mode: 'live', actor: supervisor, discountApprovals: [pending] }), live);
    await expect(decideDiscountApproval(controller, pending.id, 'approved', 'Aprobado', clock)).rejects.toThrow('Sin conexión');
    expect(current().discountApprovals).toEqual([pending]);
    await decideDiscountApproval(controller, pending.id, 'approved', 'Aprobado', clock);
    expect(live.effects.filter((call) => call.operation === 'decideApproval').map((call) => call.args.slice(1))).toEqual([
      ['approved', 'Aprobado'],
    ]);
  });
});

describe('refreshApprovals and discountReason', () => {
  it('takes the service states of approvals with a matching remote id, expiry as its UTC instant, in live mode only', async () => {
    const linked = approval(priced(10000), { status: 'pending', remoteId: 'ap-1' });
    const local = approval(priced(10000), { status: 'pending' });
    const live = createFakeAdapter();
    live.answer('approvalStates', () => [
      { id: 'ap-1', status: 'approved', expiresAt: '2026-03-10T00:00:00-06:00' },
      { id: 'ap-other', status: 'rejected', expiresAt: '2026-03-10T06:00:00.000Z' },
    ]);
    const { controller, current } = await open(policyWorkspace({ mode: 'live', discountApprovals: [linked, local] }), live);
    await refreshApprovals(controller);
    expect(current().discountApprovals).toEqual([{ ...linked, status: 'approved', expiresAt: '2026-03-10T06:00:00.000Z' }, local]);

    const demo = await open(policyWorkspace({ discountApprovals: [linked] }));
    await refreshApprovals(demo.controller);
    expect(demo.repository.writes).toHaveLength(0);
  });

  it('leaves an approval whose service status it does not know as it is, and still takes the others', async () => {
    const unknown = approval(priced(10000), { status: 'pending', remoteId: 'ap-1' });
    const known = approval(priced(10000), { status: 'pending', remoteId: 'ap-2' });
    const live = createFakeAdapter();
    live.answer('approvalStates', () => [
      { id: 'ap-1', status: 'escalated', expiresAt: '2026-03-10T06:00:00.000Z' },
      { id: 'ap-2', status: 'rejected', expiresAt: '2026-03-10T06:00:00.000Z' },
    ]);
    const { controller, current } = await open(policyWorkspace({ mode: 'live', discountApprovals: [unknown, known] }), live);
    await refreshApprovals(controller);
    expect(current().discountApprovals).toEqual([unknown, { ...known, status: 'rejected', expiresAt: '2026-03-10T06:00:00.000Z' }]);
  });

  it('keeps a discount reason of up to 500 characters and refuses a longer one at once', async () => {
    const { controller, current } = await open(policyWorkspace());
    await controller.discountReason('x'.repeat(500));
    expect(current().currentOrder.discountReason).toHaveLength(500);
    const refused = controller.discountReason('x'.repeat(501));
    expect(controller.store.getState().pending).toBe(0);
    await expect(refused).rejects.toThrow(REASON_LENGTH_TEXT);
  });
});
