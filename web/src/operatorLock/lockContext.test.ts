import { describe, expect, it, vi } from 'vitest';
import { order } from '../domain/testData';
import { createServiceSessionStore, sessionContextSchema, type ServiceSessionState } from '../service';
import { deviceContext } from '../service/testing';
import type { AppModeState } from '../shell';
import { Workspace } from '../workspace';
import { createFakeAdapter, type FakeAdapter } from '../workspace/testing/fakeAdapter';
import { createMemoryRepository } from '../workspace/testing/memoryRepository';
import { testSnapshot } from '../workspace/testing/snapshots';
import { computeLockContext, ORDER_OR_SESSION_CHANGED_RETRY_TEXT, SESSION_CHANGED_RETRY_TEXT, type LockContextSources } from './lockContext';
import { testOwner } from './testing';

const ORDER_SCOPE = { branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-1', registerName: 'Caja 1' };
const ANA = { id: '7', name: 'Ana', role: 'supervisor' };
const ORVIX_DETAILS = { fulfillment: 'none', note: '' };

interface Page {
  sources: LockContextSources;
  appMode: AppModeState;
  session: ServiceSessionState;
  workspace: Workspace;
  adapter: FakeAdapter;
  paired: { value: boolean };
}

async function page(mode: 'demo' | 'local' | 'live', overrides: Record<string, unknown> = {}): Promise<Page> {
  const snapshot = testSnapshot({ mode, actor: ANA, currentOrder: order({ scope: ORDER_SCOPE }), ...overrides });
  const adapter = createFakeAdapter();
  adapter.answer('actor', () => ({ ...ANA }));
  const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, mode === 'live' ? adapter : null);
  await workspace.initialize();
  const appMode: AppModeState = { mode, epoch: 4, switching: false, entry: 'pos', hasLocalData: false, activeWorkspace: workspace };
  const store = createServiceSessionStore();
  const device = deviceContext();
  store.setState({
    status: 'connected',
    mutationsEnabled: true,
    context: sessionContextSchema.parse(device.context),
    scope: { tenantId: 'tenant-1', tenantDocumentId: 'tenant-1', branchId: 'branch-centro', branchName: 'Centro', registerId: 'register-1' },
    registers: device.registers,
    registerId: 'register-1',
  });
  const paired = { value: false };
  const sources: LockContextSources = {
    appMode: { getState: () => appMode },
    service: {
      store,
      get isOrvixDevice() {
        return paired.value;
      },
    },
    closeModal: vi.fn(),
  };
  return { sources, appMode, session: store.getState(), workspace, adapter, paired };
}

describe('the lock context', () => {
  it('names the owner and lets an administrator configure a demo workspace', async () => {
    const { sources, workspace } = await page('demo');
    const context = computeLockContext(sources);
    expect(context).toMatchObject({
      owner: testOwner({ mode: 'demo', tenant: 'demo' }),
      available: true,
      canExit: false,
      canConfigure: true,
      busy: false,
      generation: 4,
      orderId: workspace.store.getState().snapshot!.currentOrder.id,
    });
    expect(context.resume).toBeUndefined();
  });

  it.each([
    ['the start-up checks still run', (p: Page) => (p.appMode.entry = 'booting')],
    ['a workspace switch runs', (p: Page) => (p.appMode.switching = true)],
    ['the store names another mode', (p: Page) => (p.appMode.mode = 'live')],
    ['the workspace is read-only', (p: Page) => p.workspace.store.setState({ readOnlyReason: 'Solo lectura' })],
    ['the workspace is not ready', (p: Page) => p.workspace.store.setState({ ready: false })],
  ])('is not available while %s', async (_name, change) => {
    const p = await page('demo');
    change(p);
    expect(computeLockContext(p.sources).available).toBe(false);
  });

  it('has no owner without an active workspace, and is busy while the workspace saves', async () => {
    const p = await page('demo');
    p.workspace.store.setState({ pending: 1 });
    expect(computeLockContext(p.sources).busy).toBe(true);
    p.appMode.activeWorkspace = null;
    expect(computeLockContext(p.sources)).toMatchObject({ owner: null, available: false, canConfigure: false });
  });

  it('can only exit in local mode', async () => {
    const { sources } = await page('local');
    expect(computeLockContext(sources)).toMatchObject({ available: false, canExit: true, canConfigure: false });
  });

  it.each([
    ['demo', false, 'ventas', false],
    ['live', false, 'ventas', false],
    ['live', true, 'ventas', true],
    ['live', true, 'staff', false],
    ['live', false, 'admin', true],
  ] as const)('in %s mode, paired %s, lets the role %s configure: %s', async (mode, paired, role, allowed) => {
    const p = await page(mode, { actor: { ...ANA, role } });
    p.paired.value = paired;
    expect(computeLockContext(p.sources).canConfigure).toBe(allowed);
  });

  it('is available in live mode only while the session holds this actor, branch and register', async () => {
    const p = await page('live');
    expect(computeLockContext(p.sources)).toMatchObject({ owner: testOwner(), available: true });
  });

  it.each([
    ['the connection is not connected', (p: Page) => p.sources.service.store.setState({ status: 'authenticating' })],
    ['writes are disabled', (p: Page) => p.sources.service.store.setState({ mutationsEnabled: false })],
    ['the POS module is off', (p: Page) => p.sources.service.store.setState({ context: { ...p.session.context!, activeModules: [] } })],
    ['another user signed in', (p: Page) => p.sources.service.store.setState({ context: { ...p.session.context!, user: { ...p.session.context!.user, id: 8 } } })],
    ['the user has another role now', (p: Page) => p.adapter.answer('actor', () => ({ ...ANA, role: 'ventas' }))],
    ['the scope names another tenant document', (p: Page) => p.sources.service.store.setState({ scope: { ...p.session.scope!, tenantDocumentId: 'tenant-2' } })],
    ['the connection chose another register', (p: Page) => p.sources.service.store.setState({ registerId: 'register-2' })],
    ['the register is inactive', (p: Page) => p.sources.service.store.setState({ registers: [{ ...p.session.registers[0]!, active: false }] })],
    ['the adapter refuses the snapshot', (p: Page) => (p.adapter.ownerMismatch = new Error('otro dueño'))],
  ])('is not available in live mode when %s', async (_name, change) => {
    const p = await page('live');
    change(p);
    expect(computeLockContext(p.sources).available).toBe(false);
  });

  it('has no live owner without a service scope', async () => {
    const p = await page('live');
    p.sources.service.store.setState({ scope: null });
    expect(computeLockContext(p.sources).owner).toBeNull();
  });

  it('offers to resume an unsent terminal order and refuses once the order changed', async () => {
    const terminal = () => ({ orvixSession: { registerOrderId: null }, currentOrder: order({ scope: ORDER_SCOPE, orvix: ORVIX_DETAILS }) });
    const p = await page('live', terminal());
    const context = computeLockContext(p.sources);
    await context.resume!();
    expect(p.sources.closeModal).toHaveBeenCalledOnce();

    p.workspace.store.setState({ snapshot: testSnapshot({ mode: 'live', actor: ANA, ...terminal() }) });
    await expect(context.resume!()).rejects.toThrow(ORDER_OR_SESSION_CHANGED_RETRY_TEXT);
  });

  it('leaves terminal mode in the workspace before an entry, and refuses once the workspace was replaced', async () => {
    const p = await page('live', { orvixSession: { registerOrderId: null } });
    const exitOrvix = vi.spyOn(p.workspace, 'exitOrvix').mockResolvedValue();
    const context = computeLockContext(p.sources);
    await context.prepare();
    expect(exitOrvix).toHaveBeenCalledOnce();

    p.appMode.activeWorkspace = new Workspace(createMemoryRepository(), () => testSnapshot());
    await expect(context.prepare()).rejects.toThrow(SESSION_CHANGED_RETRY_TEXT);
    await expect(context.exit()).rejects.toThrow(SESSION_CHANGED_RETRY_TEXT);
    expect(exitOrvix).toHaveBeenCalledOnce();
  });
});
