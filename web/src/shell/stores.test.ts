import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from './operationGuard';
import { appModeStore, uiStore } from './stores';
import { installFakeShell } from './testing';

afterEach(() => {
  uiStore.setState({ modal: null, toast: null, toastKind: 'info' });
});

describe('uiStore', () => {
  it('opens a modal only while no update is installing, and always closes', () => {
    uiStore.getState().open('printer-settings');
    const release = operationGuard.acquireMaintenance();
    try {
      expect(() => uiStore.getState().open('pin-lock')).toThrowError(MAINTENANCE_HELD_TEXT);
      expect(uiStore.getState().modal).toBe('printer-settings');
      uiStore.getState().open(null);
      expect(uiStore.getState().modal).toBeNull();
    } finally {
      release();
    }
  });

  it('keeps one notice with its kind, info by default', () => {
    const { notify, clearToast } = uiStore.getState();
    notify('Ticket impreso', 'success');
    expect(uiStore.getState()).toMatchObject({ toast: 'Ticket impreso', toastKind: 'success' });
    notify('Guardado');
    expect(uiStore.getState()).toMatchObject({ toast: 'Guardado', toastKind: 'info' });
    clearToast();
    expect(uiStore.getState().toast).toBeNull();
  });
});

describe('appModeStore', () => {
  it('starts on the sales screens outside the shell', () => {
    expect(appModeStore.getState()).toEqual({
      mode: 'demo',
      epoch: 0,
      switching: false,
      entry: 'pos',
      hasLocalData: false,
      activeWorkspace: null,
    });
  });

  it('starts booting inside the shell', async () => {
    const shell = installFakeShell(() => null);
    try {
      vi.resetModules();
      const fresh = await import('./stores');
      expect(fresh.appModeStore.getState().entry).toBe('booting');
    } finally {
      shell.remove();
    }
  });
});
