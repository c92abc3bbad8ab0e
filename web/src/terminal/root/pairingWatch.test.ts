// @vitest-environment jsdom-after-start
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { line, order } from '../../domain/testData';
import { createOperationGuard, OPERATION_RUNNING_TEXT } from '../../shell';
import type { WorkspaceState } from '../../workspace';
import { testSnapshot } from '../../workspace/testing/snapshots';
import { createPairingWatch, REVERIFY_BLOCK_TEXT } from './pairingWatch';
import { CLOSE_DIALOG_BEFORE_UPDATE_TEXT, createUpdateBlocker, LEAVE_BEFORE_UPDATE_TEXT } from './updateBlocker';

const CONTEXT = { device: { documentId: 'device-1' } };

function fakeWorkspace(state: Partial<WorkspaceState> = {}) {
  return {
    store: createStore<WorkspaceState>()(() => ({ snapshot: testSnapshot(), pending: 0, ready: true, error: null, ...state })),
    refreshLive: vi.fn(async () => {}),
  };
}

function fakeLock(state: { active?: boolean; pending?: boolean } = {}) {
  return { store: createStore(() => ({ active: false, pending: false, ...state })) } as never;
}

function watchHarness(options: { workspace?: ReturnType<typeof fakeWorkspace>; lockPending?: boolean } = {}) {
  const workspace = options.workspace ?? fakeWorkspace();
  const guard = createOperationGuard();
  const fetchContext = vi.fn(async (): Promise<unknown> => CONTEXT);
  const service = { verifyOrvixDeviceContext: vi.fn(), blockOrvixDevice: vi.fn() };
  const watch = createPairingWatch({
    fetchContext,
    service,
    guard,
    lock: fakeLock({ pending: options.lockPending }),
    workspace: () => workspace,
    document,
  });
  return { watch, workspace, guard, fetchContext, service };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the pairing re-verification', () => {
  it('verifies the context, fetched as the page\'s own work, and refreshes an idle catalogue', async () => {
    const { watch, workspace, service, fetchContext } = watchHarness();
    await watch.verifyPairingTick();
    expect(fetchContext).toHaveBeenCalledWith('background');
    expect(service.verifyOrvixDeviceContext).toHaveBeenCalledWith(CONTEXT);
    expect(workspace.refreshLive).toHaveBeenCalledTimes(1);
    expect(workspace.refreshLive).toHaveBeenCalledWith('background');
    expect(service.blockOrvixDevice).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'the current order has lines', workspace: () => fakeWorkspace({ snapshot: testSnapshot({ currentOrder: order({ lines: [line(1000)] }) }) }) },
    { name: 'a save is pending', workspace: () => fakeWorkspace({ pending: 1 }) },
    { name: 'the workspace is read-only', workspace: () => fakeWorkspace({ readOnlyReason: 'Espera a que termine la operación del pedido.' }) },
    { name: 'there is no snapshot', workspace: () => fakeWorkspace({ snapshot: null }) },
    { name: 'a lock operation runs', workspace: () => fakeWorkspace(), lockPending: true },
    { name: 'a dialog is open', workspace: () => fakeWorkspace(), dialog: true },
  ])('verifies but keeps the catalogue when $name', async ({ workspace, lockPending, dialog }) => {
    if (dialog) document.body.innerHTML = '<div role="dialog">Para llevar</div>';
    const harness = watchHarness({ workspace: workspace(), lockPending });
    await harness.watch.verifyPairingTick();
    expect(harness.service.verifyOrvixDeviceContext).toHaveBeenCalledTimes(1);
    expect(harness.workspace.refreshLive).not.toHaveBeenCalled();
  });

  it('ignores a failed refresh', async () => {
    const { watch, workspace, service } = watchHarness();
    workspace.refreshLive.mockRejectedValueOnce(new Error('sin red'));
    await expect(watch.verifyPairingTick()).resolves.toBeUndefined();
    expect(service.blockOrvixDevice).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'the context cannot be fetched', fetchFails: true },
    { name: 'the pairing changed', fetchFails: false },
  ])('blocks the terminal when $name', async ({ fetchFails }) => {
    const { watch, workspace, service, fetchContext } = watchHarness();
    if (fetchFails) fetchContext.mockRejectedValueOnce(new Error('No se pudo verificar este Orvix.'));
    else
      service.verifyOrvixDeviceContext.mockImplementationOnce(() => {
        throw new Error('La vinculación cambió. Vuelve a verificar este Orvix.');
      });
    await watch.verifyPairingTick();
    expect(service.blockOrvixDevice).toHaveBeenCalledWith(REVERIFY_BLOCK_TEXT);
    expect(workspace.refreshLive).not.toHaveBeenCalled();
  });

  it('does nothing more once stopped while the context was fetched, even when the fetch fails', async () => {
    const { watch, service, fetchContext } = watchHarness();
    let fail!: (error: Error) => void;
    fetchContext.mockImplementationOnce(() => new Promise((_resolve, reject) => (fail = reject)));
    const tick = watch.verifyPairingTick();
    watch.stop();
    fail(new Error('sin red'));
    await tick;
    expect(service.verifyOrvixDeviceContext).not.toHaveBeenCalled();
    expect(service.blockOrvixDevice).not.toHaveBeenCalled();
    await watch.verifyPairingTick();
    expect(fetchContext).toHaveBeenCalledTimes(1);
  });

  it('never overlaps a running tick', async () => {
    const { watch, fetchContext } = watchHarness();
    let answer!: (value: unknown) => void;
    fetchContext.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const first = watch.verifyPairingTick();
    await watch.verifyPairingTick();
    answer(CONTEXT);
    await first;
    expect(fetchContext).toHaveBeenCalledTimes(1);
    await watch.verifyPairingTick();
    expect(fetchContext).toHaveBeenCalledTimes(2);
  });

  it('skips while an update is prepared and while a charge or checkout holds a slot', async () => {
    const { watch, guard, fetchContext, service } = watchHarness();
    const release = guard.begin();
    await watch.verifyPairingTick();
    release();
    const maintenance = guard.acquireMaintenance();
    await watch.verifyPairingTick();
    maintenance();
    expect(fetchContext).not.toHaveBeenCalled();
    expect(service.blockOrvixDevice).not.toHaveBeenCalled();
  });
});

describe('the update blocker', () => {
  it.each([
    { name: 'terminal mode is on', lock: { active: true, pending: true }, pending: 1, dialog: '<div role="dialog" data-state="open"></div>', text: LEAVE_BEFORE_UPDATE_TEXT },
    { name: 'a save is pending', lock: {}, pending: 1, dialog: '<div role="dialog" data-state="open"></div>', text: OPERATION_RUNNING_TEXT },
    { name: 'a lock operation runs', lock: { pending: true }, pending: 0, dialog: '', text: OPERATION_RUNNING_TEXT },
    { name: 'a dialog is open', lock: {}, pending: 0, dialog: '<div role="dialog" data-state="open"></div>', text: CLOSE_DIALOG_BEFORE_UPDATE_TEXT },
    { name: 'a native dialog is open', lock: {}, pending: 0, dialog: '<dialog open></dialog>', text: CLOSE_DIALOG_BEFORE_UPDATE_TEXT },
    { name: 'a dialog is closing', lock: {}, pending: 0, dialog: '<div role="dialog" data-state="closed"></div><dialog></dialog>', text: null },
    { name: 'nothing runs', lock: {}, pending: 0, dialog: '', text: null },
  ])('answers in order: $name', ({ lock, pending, dialog, text }) => {
    document.body.innerHTML = dialog;
    const workspace = fakeWorkspace({ pending });
    const blocker = createUpdateBlocker({ lock: fakeLock(lock), workspace: () => workspace, document });
    expect(blocker() || null).toBe(text);
  });

  it('keeps maintenance from starting through the guard', () => {
    const guard = createOperationGuard();
    const workspace = fakeWorkspace({ pending: 1 });
    const remove = guard.registerBlocker(createUpdateBlocker({ lock: fakeLock(), workspace: () => workspace, document }));
    expect(() => guard.acquireMaintenance()).toThrow(OPERATION_RUNNING_TEXT);
    remove();
    guard.acquireMaintenance()();
  });
});
