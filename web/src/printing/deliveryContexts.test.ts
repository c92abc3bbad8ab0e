import { describe, expect, it } from 'vitest';
import type { WorkspaceSnapshot } from '../domain';
import { QuolvaneApiError } from '../service';
import type { ServiceSessionState } from '../service/sessionState';
import { counterTicketInputSchema } from './counterTicket';
import {
  COUNTER_COMPLETED_MESSAGE,
  COUNTER_SCOPE_CHANGED_MESSAGE,
  COUNTER_WORKSPACE_CHANGED_MESSAGE,
  RECEIPT_WORKSPACE_CHANGED_MESSAGE,
  counterDeliveryContext,
  receiptDeliveryContext,
} from './deliveryContexts';
import { RECEIPT_SCOPE_CHANGED_MESSAGE } from './receiptScope';
import { LIVE_ACTOR, counterInput, deliveryEnvironment, deliverySnapshot, saleRecord } from './testing';

const LIVE_SALE = saleRecord({ mode: 'live', idempotencyKey: 'live:00000000-0000-4000-8000-000000000100' });
const LIVE_COUNTER = counterTicketInputSchema.parse(counterInput());

type Environment = ReturnType<typeof deliveryEnvironment>;
type Change = (environment: Environment) => void;

const snapshotChange = (change: (draft: WorkspaceSnapshot) => void): Change => (environment) => environment.changeSnapshot(change);
const sessionChange = (change: (state: ServiceSessionState) => void): Change => (environment) => {
  const state = structuredClone(environment.client.store.getState());
  change(state);
  environment.client.store.setState(state);
};

/** The changes both kinds of receipt refuse, with the kind of text each gets. */
const SHARED_CHANGES: [string, Change, 'workspace' | 'scope'][] = [
  ['the workspace was switched', (environment) => environment.switchWorkspace(), 'workspace'],
  ['the actor changed', snapshotChange((draft) => void (draft.actor = { ...LIVE_ACTOR, id: '8' })), 'workspace'],
  ['the register changed', snapshotChange((draft) => void (draft.currentOrder.scope.registerId = 'r2')), 'workspace'],
  ['the branch changed', snapshotChange((draft) => void (draft.currentOrder.scope.branchId = 'b2')), 'workspace'],
  ['the mode changed', snapshotChange((draft) => void (draft.mode = 'local')), 'workspace'],
  ['the session was disconnected', sessionChange((state) => void (state.status = 'disconnected')), 'scope'],
  ['the tenant changed', sessionChange((state) => void (state.scope!.tenantDocumentId = 'tenant-doc-2')), 'scope'],
  ['the connected user changed', sessionChange((state) => void (state.context!.user.id = 8)), 'scope'],
  ['the selected register changed', sessionChange((state) => void (state.registerId = 'r2')), 'scope'],
  ["the scope's register changed", sessionChange((state) => void (state.scope!.registerId = 'r2')), 'scope'],
];

function thrown(assert: () => void): { message: string; code: string | null } | null {
  try {
    assert();
    return null;
  } catch (error) {
    return { message: (error as Error).message, code: error instanceof QuolvaneApiError ? error.code : null };
  }
}

function liveSnapshot(overrides: Record<string, unknown> = {}) {
  return deliverySnapshot({ mode: 'live', heldOrders: [LIVE_COUNTER.order], ...overrides });
}

describe('the scope check of a sale receipt', () => {
  it('passes while nothing changed', () => {
    const snapshot = liveSnapshot();
    const context = receiptDeliveryContext(LIVE_SALE, snapshot, deliveryEnvironment(snapshot).deps);
    expect(thrown(() => context.assertCurrentScope())).toBeNull();
  });

  it.each(SHARED_CHANGES)('fails once %s', (_case, change, kind) => {
    const snapshot = liveSnapshot();
    const environment = deliveryEnvironment(snapshot);
    const context = receiptDeliveryContext(LIVE_SALE, snapshot, environment.deps);
    change(environment);
    expect(thrown(() => context.assertCurrentScope())).toEqual(
      kind === 'workspace'
        ? { message: RECEIPT_WORKSPACE_CHANGED_MESSAGE, code: null }
        : { message: RECEIPT_SCOPE_CHANGED_MESSAGE, code: 'SCOPE_CHANGED' },
    );
  });

  it('needs no service session for a local sale', () => {
    const snapshot = deliverySnapshot();
    const environment = deliveryEnvironment(snapshot);
    const sale = saleRecord({ mode: 'local', idempotencyKey: 'local:00000000-0000-4000-8000-000000000100' });
    const context = receiptDeliveryContext(sale, snapshot, environment.deps);
    sessionChange((state) => void (state.status = 'disconnected'))(environment);
    expect(thrown(() => context.assertCurrentScope())).toBeNull();
  });
});

describe('the scope check of a counter ticket', () => {
  it('passes while nothing changed', () => {
    const snapshot = liveSnapshot();
    const context = counterDeliveryContext(LIVE_COUNTER, snapshot, deliveryEnvironment(snapshot).deps);
    expect(thrown(() => context.assertCurrentScope())).toBeNull();
  });

  const completed = { documentId: 'doc-1', folio: 'T-1', status: 'completed' };
  it.each<[string, Change, string, string | null]>([
    ...SHARED_CHANGES.map(([name, change, kind]): [string, Change, string, string | null] =>
      kind === 'workspace' ? [name, change, COUNTER_WORKSPACE_CHANGED_MESSAGE, null] : [name, change, COUNTER_SCOPE_CHANGED_MESSAGE, 'SCOPE_CHANGED'],
    ),
    ['the held order is gone', snapshotChange((draft) => void (draft.heldOrders = [])), COUNTER_WORKSPACE_CHANGED_MESSAGE, null],
    ['the held order lost its submission', snapshotChange((draft) => void delete draft.heldOrders[0]!.orvix!.submittedAt), COUNTER_WORKSPACE_CHANGED_MESSAGE, null],
    ['the counter completed the hand-off', snapshotChange((draft) => void (draft.heldOrders[0]!.orvix!.remoteHandoff = completed as never)), COUNTER_COMPLETED_MESSAGE, null],
  ])('fails once %s', (_case, change, message, code) => {
    const snapshot = liveSnapshot();
    const environment = deliveryEnvironment(snapshot);
    const context = counterDeliveryContext(LIVE_COUNTER, snapshot, environment.deps);
    change(environment);
    expect(thrown(() => context.assertCurrentScope())).toEqual({ message, code });
  });

  it('refuses an input whose order the counter already completed', () => {
    const input = counterTicketInputSchema.parse(counterInput());
    input.order.orvix!.remoteHandoff = { documentId: 'doc-1', folio: 'T-1', status: 'completed' };
    const snapshot = liveSnapshot();
    const context = counterDeliveryContext(input, snapshot, deliveryEnvironment(snapshot).deps);
    expect(thrown(() => context.assertCurrentScope())).toEqual({ message: COUNTER_COMPLETED_MESSAGE, code: null });
  });

  it('refuses an input of another mode than the snapshot it was asked from', () => {
    const snapshot = deliverySnapshot({ mode: 'local', heldOrders: [LIVE_COUNTER.order] });
    const context = counterDeliveryContext(LIVE_COUNTER, snapshot, deliveryEnvironment(snapshot).deps);
    expect(thrown(() => context.assertCurrentScope())).toEqual({ message: COUNTER_WORKSPACE_CHANGED_MESSAGE, code: null });
  });

  it('carries the actor and no operator name', () => {
    const snapshot = liveSnapshot();
    const context = counterDeliveryContext(LIVE_COUNTER, snapshot, deliveryEnvironment(snapshot).deps);
    expect(context.actorId).toBe(LIVE_ACTOR.id);
    expect(context).not.toHaveProperty('operatorName');
  });
});

function auditEntry(entityId: string, name: string, action = 'sale_created') {
  return { id: '00000000-0000-4000-8000-000000000900', at: '2025-03-01T17:05:00.000Z', actor: { id: 'c1', name, role: 'ventas' }, action, entityId, detail: '' };
}

describe('what a sale receipt context carries', () => {
  it.each([
    ['the cashier of the entry that created the sale', [auditEntry('other', 'Pedro'), auditEntry(LIVE_SALE.id, 'Lucía')], 'Lucía'],
    ['no name when only another action names the sale', [auditEntry(LIVE_SALE.id, 'Pedro', 'sale_cancelled')], undefined],
    ['no name when the entry names nobody', [auditEntry(LIVE_SALE.id, '  ')], undefined],
    ['no name without an audit', [], undefined],
  ])('%s', (_case, audit, operatorName) => {
    const snapshot = liveSnapshot({ audit });
    const context = receiptDeliveryContext(LIVE_SALE, snapshot, deliveryEnvironment(snapshot).deps);
    expect(context.operatorName).toBe(operatorName);
    expect(context.actorId).toBe(LIVE_ACTOR.id);
  });

  it.each([
    ['sale receipt', receiptDeliveryContext.bind(null, LIVE_SALE)],
    ['counter ticket', counterDeliveryContext.bind(null, LIVE_COUNTER)],
  ])('keeps a %s on its own copy of the settings', (_case, create) => {
    const snapshot = liveSnapshot();
    const context = create(snapshot, deliveryEnvironment(snapshot).deps);
    expect(context.settings).toEqual(snapshot.settings);
    snapshot.settings.receipt.businessName = 'Otro negocio';
    expect(context.settings.receipt.businessName).toBe('Quolvane Zelto');
    context.settings.receipt.footer = 'Cambiado';
    expect(snapshot.settings.receipt.footer).toBe('Gracias por tu compra');
  });
});
