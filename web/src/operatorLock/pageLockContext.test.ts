import { beforeEach, describe, expect, it, vi } from 'vitest';
import { appModeStore } from '../shell';

// The module keeps the provided context for the page's life: each test reads a fresh copy.
async function freshModule() {
  vi.resetModules();
  return import('./pageLockContext');
}

beforeEach(() => {
  appModeStore.setState({ activeWorkspace: null, switching: false });
});

describe("the page's lock context", () => {
  it('before the workspaces are there: no owner, nothing to enter or leave, and every action refused', async () => {
    const { operatorLockContext, SESSION_CHANGED_RETRY_TEXT } = await freshModule();
    const { appModeStore: freshAppMode } = await import('../shell');
    freshAppMode.setState({ switching: true, epoch: 4 });
    const context = operatorLockContext();
    expect(context).toMatchObject({ owner: null, available: false, canExit: false, canConfigure: false, busy: true, generation: 4 });
    expect(context.resume).toBeUndefined();
    await expect(context.prepare()).rejects.toThrow(SESSION_CHANGED_RETRY_TEXT);
    await expect(context.exit()).rejects.toThrow(SESSION_CHANGED_RETRY_TEXT);
  });

  it('a start refused there still closes the open dialog, as with a workspace', async () => {
    const { operatorLockContext, SESSION_CHANGED_RETRY_TEXT } = await freshModule();
    const { uiStore: freshUi } = await import('../shell');
    freshUi.getState().open('operator-pin');
    await expect(operatorLockContext().start()).rejects.toThrow(SESSION_CHANGED_RETRY_TEXT);
    expect(freshUi.getState().modal).toBeNull();
  });

  it('once the workspaces hand their context, the lock reads that one at every call', async () => {
    const { operatorLockContext, providePageLockContext, lockContextWithoutWorkspace } = await freshModule();
    let owner = 'a';
    providePageLockContext(() => ({ ...lockContextWithoutWorkspace(appModeStore.getState(), () => {}), orderId: owner }));
    expect(operatorLockContext().orderId).toBe('a');
    owner = 'b';
    expect(operatorLockContext().orderId).toBe('b');
  });
});
