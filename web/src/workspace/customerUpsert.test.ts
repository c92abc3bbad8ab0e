import { describe, expect, it } from 'vitest';
import type { Customer, WorkspaceSnapshot } from '../domain';
import { workspace } from './catalogTestData';
import { SUBMITTED_HANDOFF_TEXT } from './cartMutable';
import { CREDIT_ROLE_TEXT, PUBLIC_CUSTOMER_LOCKED_TEXT } from './customerUpsert';
import { createFakeAdapter, type FakeAdapter } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { handedOffSnapshot } from './testing/snapshots';
import { COUNTER_CUSTOMER_TEXT, Workspace } from './workspace';

async function open(initial: WorkspaceSnapshot, live: FakeAdapter | null = null) {
  const repository = createMemoryRepository(initial);
  const controller = new Workspace(repository, () => initial, live);
  await controller.initialize();
  return { controller, repository, current: () => controller.store.getState().snapshot! };
}

const ana = { id: 'c-ana', name: 'Ana López' };

describe('upsertCustomer', () => {
  it('replaces the stored customer, appends it last, selects it and audits the save', async () => {
    const other = { id: 'c-beto', name: 'Beto' };
    const { controller, current } = await open(workspace({ customers: [{ ...ana, name: 'Ana' }, other] }));
    const kept = await controller.upsertCustomer({ ...ana, phone: '5550000000' });
    expect(current().customers.map((entry) => entry.name)).toEqual(['Beto', 'Ana López']);
    expect(current().currentOrder.customer).toEqual(kept);
    expect(current().audit.at(-1)).toMatchObject({ action: 'customer_saved', entityId: 'c-ana', detail: 'Ana López' });
  });

  it('keeps what the service answered in live mode', async () => {
    const live = createFakeAdapter();
    live.answer('saveCustomer', (customer: Customer) => ({ ...customer, remoteId: 'doc-77' }));
    const { controller, current } = await open(workspace({ mode: 'live' }), live);
    const kept = await controller.upsertCustomer(ana);
    expect(kept.remoteId).toBe('doc-77');
    expect(current().customers).toEqual([kept]);
  });

  it('leaves the workspace untouched when the service refuses', async () => {
    const live = createFakeAdapter();
    live.failNext('saveCustomer', 'before', new Error('Sin conexión'));
    const { controller, repository } = await open(workspace({ mode: 'live' }), live);
    await expect(controller.upsertCustomer(ana)).rejects.toThrow('Sin conexión');
    expect(repository.writes).toHaveLength(0);
  });

  it('treats "__proto__" as a plain customer id', async () => {
    const { controller, current } = await open(workspace());
    await controller.upsertCustomer({ id: '__proto__', name: 'Raro' });
    await controller.upsertCustomer({ id: '__proto__', name: 'Raro 2' });
    expect(current().customers).toEqual([expect.objectContaining({ id: '__proto__', name: 'Raro 2' })]);
  });

  it.each([
    ['the public customer', 'admin', { id: 'public', name: 'Público' }, PUBLIC_CUSTOMER_LOCKED_TEXT],
    ['credit by a sales role', 'ventas', { ...ana, creditEnabled: true }, CREDIT_ROLE_TEXT],
    ['a credit limit by staff', 'staff', { ...ana, creditLimitCents: 1000 }, CREDIT_ROLE_TEXT],
  ])('refuses %s', async (_, role, customer, text) => {
    const { controller, repository } = await open(workspace({ actor: { id: 'u1', name: 'Uno', role } }));
    await expect(controller.upsertCustomer(customer)).rejects.toThrow(text);
    expect(repository.writes).toHaveLength(0);
  });

  it('lets a supervisor grant credit', async () => {
    const { controller } = await open(workspace({ actor: { id: 'u1', name: 'Uno', role: 'supervisor' } }));
    await expect(controller.upsertCustomer({ ...ana, creditEnabled: true, creditLimitCents: 5000 })).resolves.toMatchObject({
      creditEnabled: true,
    });
  });
});

// Saving a customer also names the current order's customer, so it is guarded exactly like choosing one.
describe.each([
  ['customer', (w: Workspace) => w.customer(ana)],
  ['upsertCustomer', (w: Workspace) => w.upsertCustomer(ana)],
])('%s on an order handed to the counter', (_, call) => {
  it('refuses a hand-off not yet claimed with the cart message', async () => {
    const { controller } = await open(handedOffSnapshot({ status: 'pending' }), createFakeAdapter());
    await expect(call(controller)).rejects.toThrow(SUBMITTED_HANDOFF_TEXT);
  });

  it('refuses outside live mode, or while terminal mode is on', async () => {
    const demo = handedOffSnapshot(undefined, { mode: 'demo' });
    await expect(call((await open(demo)).controller)).rejects.toThrow(COUNTER_CUSTOMER_TEXT);
    const terminalOn = handedOffSnapshot(undefined, { orvixSession: { registerOrderId: null } });
    await expect(call((await open(terminalOn, createFakeAdapter())).controller)).rejects.toThrow(COUNTER_CUSTOMER_TEXT);
  });

  it('sets the customer of a claimed order under the counter-import lock', async () => {
    const live = createFakeAdapter();
    const { controller, current } = await open(handedOffSnapshot(), live);
    await call(controller);
    expect(current().currentOrder.customer).toMatchObject(ana);
    expect(live.calls.map((entry) => entry.operation)).toContain('acquireOrvixCounterImport');
    expect(live.locks.size).toBe(0);
  });
});
