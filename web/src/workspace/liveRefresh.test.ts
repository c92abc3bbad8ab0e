import { describe, expect, it } from 'vitest';
import {
  cashControlSchema,
  parseRecord,
  shiftSchema,
  workspaceSettingsSchema,
  type CashControl,
  type Shift,
  type WorkspaceSnapshot,
} from '../domain';
import { SCOPE, testUuid } from '../domain/testData';
import { product } from './catalogTestData';
import type { LiveWorkspaceState } from './liveWorkspaceAdapter';
import { NOT_COMMERCIAL_SESSION_TEXT, START_LIVE_SESSION_TEXT } from './liveRefresh';
import { createFakeAdapter, FAKE_OWNER_MISMATCH } from './testing/fakeAdapter';
import { createMemoryRepository } from './testing/memoryRepository';
import { testSnapshot } from './testing/snapshots';
import { Workspace } from './workspace';

const ACTOR = { id: '7', name: 'Ana', role: 'supervisor' } as const;
const SETTINGS = parseRecord(workspaceSettingsSchema, { allowOutOfStock: false });

function shift(overrides: Partial<Shift> = {}): Shift {
  return parseRecord(shiftSchema, {
    id: testUuid(),
    scope: SCOPE,
    openedAt: '2026-03-01T09:00:00.000Z',
    openingCents: 50_000,
    movements: [],
    closedAt: null,
    countedCents: null,
    ...overrides,
  });
}

const control = (shiftId: string, status: CashControl['status'] = 'open') => parseRecord(cashControlSchema, { shiftId, status });

async function liveWorkspace(overrides: Record<string, unknown> = {}, mode: WorkspaceSnapshot['mode'] = 'live') {
  const snapshot = testSnapshot({ mode, actor: ACTOR, ...overrides });
  const repository = createMemoryRepository(snapshot);
  const adapter = createFakeAdapter({ isOrvixDevice: true });
  const workspace = new Workspace(repository, () => snapshot, adapter);
  await workspace.initialize();
  const current = () => workspace.store.getState().snapshot!;
  return { workspace, repository, adapter, current };
}

describe('refreshLive', () => {
  it('refuses outside live mode, and the catalogue-only refresh then does nothing', async () => {
    const { workspace, repository, adapter } = await liveWorkspace({}, 'demo');
    await expect(workspace.refreshLive()).rejects.toThrow(START_LIVE_SESSION_TEXT);
    await workspace.refreshLiveData();
    expect(repository.writes).toEqual([]);
    expect(adapter.calls).toEqual([]);
  });

  it("takes the service's products, customers and rules, empties the stock adjustments and lets deletions run again", async () => {
    const served = { products: [product({ id: 'p-remote', stock: 3 })], customers: [], settings: SETTINGS };
    const { workspace, adapter, current } = await liveWorkspace({ inventoryAdjustments: { 'p-remote': -2 } });
    adapter.answer('refresh', () => served);
    workspace.catalogWriteUncertain = true;
    workspace.taxBatchUncertain = true;

    await workspace.refreshLive();
    expect(current()).toMatchObject({ catalogOverrides: served.products, customers: [], settings: SETTINGS, inventoryAdjustments: {} });
    expect([workspace.catalogNeedsRefresh, workspace.taxBatchNeedsRefresh]).toEqual([false, false]);
  });

  it('replaces only the catalogue and customers on a catalogue refresh, keeping the rules', async () => {
    const { workspace, adapter, current } = await liveWorkspace({ inventoryAdjustments: { 'p-remote': 1 } });
    const rules = current().settings;
    adapter.answer('refreshCatalog', () => ({ products: [product({ id: 'p-remote' })], customers: [] }));
    workspace.taxBatchUncertain = true;
    await workspace.refreshLiveData();
    expect(current()).toMatchObject({ catalogOverrides: [expect.objectContaining({ id: 'p-remote' })], inventoryAdjustments: {} });
    expect(current().settings).toBe(rules);
    expect(adapter.calls.map((call) => call.operation)).toEqual(['assertCurrent', 'refreshCatalog']);
    expect(workspace.taxBatchNeedsRefresh).toBe(false);
  });

  it('writes nothing when the service sent what is stored, whatever the order of its members', async () => {
    const stored = product({ id: 'p-remote' });
    const { workspace, repository, adapter } = await liveWorkspace({ catalogOverrides: [stored], settings: SETTINGS });
    const reordered = Object.fromEntries(Object.entries(stored).reverse()) as typeof stored;
    adapter.answer('refresh', () => ({ products: [reordered], customers: [], settings: SETTINGS }));
    adapter.answer('refreshCatalog', () => ({ products: [reordered], customers: [] }));
    await workspace.refreshLive();
    await workspace.refreshLiveData();
    expect(repository.writes).toEqual([]);
  });

  it.each([
    ['the owner check', (adapter: ReturnType<typeof createFakeAdapter>) => (adapter.ownerMismatch = new Error(FAKE_OWNER_MISMATCH))],
    ['the service read', (adapter: ReturnType<typeof createFakeAdapter>) => adapter.failNext('refresh', 'before', new Error('sin red'))],
  ])('leaves the snapshot and the uncertain-write flags as they were when %s fails', async (_name, fail) => {
    const { workspace, repository, adapter, current } = await liveWorkspace();
    adapter.answer('refresh', () => ({ products: [product()], customers: [], settings: SETTINGS }));
    fail(adapter);
    workspace.catalogWriteUncertain = true;
    const before = current();
    await expect(workspace.refreshLive()).rejects.toThrow();
    expect(current()).toBe(before);
    expect(repository.writes).toEqual([]);
    expect(workspace.catalogNeedsRefresh).toBe(true);
  });
});

describe('hydrateLive', () => {
  const data = (overrides: Partial<LiveWorkspaceState> = {}): LiveWorkspaceState => ({
    products: [product({ id: 'p-remote' })],
    customers: [],
    settings: SETTINGS,
    actor: ACTOR,
    currentShift: null,
    currentCashControl: null,
    ...overrides,
  });

  it('refuses a workspace that is not live', async () => {
    const { workspace } = await liveWorkspace({}, 'local');
    await expect(workspace.hydrateLive(data())).rejects.toThrow(NOT_COMMERCIAL_SESSION_TEXT);
  });

  it("keeps the local id of the same register session, so recorded sales keep their shift, and stores the service's cash control", async () => {
    const stored = shift({ remoteId: 'session-1' });
    const served = shift({ remoteId: 'session-1', openingCents: 60_000 });
    const { workspace, current } = await liveWorkspace({ currentShift: stored, inventoryAdjustments: { 'p-remote': 4 } });
    await workspace.hydrateLive(data({ currentShift: served, currentCashControl: control(served.id) }));
    expect(current().currentShift).toEqual({ ...served, id: stored.id });
    expect(current().cashControls[stored.id]?.shiftId).toBe(stored.id);
    expect(current()).toMatchObject({ closedShifts: [], inventoryAdjustments: {}, catalogOverrides: data().products });
  });

  it.each<[string, CashControl['status'] | null, string | null, boolean]>([
    ['an open shift with an open control loses the control', 'open', null, false],
    ['a closed shift keeps its control', 'open', '2026-03-01T18:00:00.000Z', true],
    ['an open shift without a control', null, null, false],
  ])('when the service has no open session, the stored shift moves to the closed ones: %s', async (_name, status, closedAt, kept) => {
    const stored = shift({ remoteId: 'session-1', closedAt });
    const controls = status === null ? {} : { [stored.id]: control(stored.id, status) };
    const { workspace, current } = await liveWorkspace({ currentShift: stored, cashControls: controls });
    await workspace.hydrateLive(data());
    expect(current().currentShift).toBeNull();
    expect(current().closedShifts.map((closed) => closed.id)).toEqual([stored.id]);
    expect(Object.hasOwn(current().cashControls, stored.id)).toBe(kept);
  });

  it('does not list a shift twice among the closed ones', async () => {
    const stored = shift({ remoteId: 'session-1' });
    const { workspace, current } = await liveWorkspace({ currentShift: stored, closedShifts: [stored] });
    await workspace.hydrateLive(data({ currentShift: shift({ remoteId: 'session-2' }) }));
    expect(current().closedShifts).toHaveLength(1);
  });

  it('saves nothing when the loaded state is the stored one, and nothing when the owner check refuses the result', async () => {
    const { workspace, repository, adapter } = await liveWorkspace({ catalogOverrides: data().products, settings: SETTINGS });
    await workspace.hydrateLive(data());
    expect(repository.writes).toEqual([]);
    adapter.ownerMismatch = new Error(FAKE_OWNER_MISMATCH);
    await expect(workspace.hydrateLive(data({ products: [] }))).rejects.toThrow(FAKE_OWNER_MISMATCH);
    expect(repository.writes).toEqual([]);
  });
});
