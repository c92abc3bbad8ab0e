import { afterEach, describe, expect, it, vi } from 'vitest';
import { COMMAND_NOT_AVAILABLE_TEXT, invoke, isNativeApp, listen, NativeRefusal } from './bridge';
import { storeRefusalKind } from '../persistence/scopedStorage';
import { guardedInvoke } from './guardedInvoke';
import { MAINTENANCE_HELD_TEXT, OPERATION_RUNNING_TEXT, operationGuard } from './operationGuard';
import { installFakeShell, type FakeShell } from './testing';
import { SCREEN_WAIT } from '../testWaits';

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.remove();
  shell = undefined;
});

describe('invoke', () => {
  const rejections: [string, unknown][] = [
    ['a bare text', 'Estado local no válido'],
    ['an Error', new Error('Estado local no válido')],
  ];
  it.each(rejections)('rejects with the bare text when the native side rejects with %s', async (_, reason) => {
    shell = installFakeShell(() => Promise.reject(reason));
    const failure = await invoke('load_scoped_state', { key: 'a' }).catch((error: unknown) => error);
    expect(failure).toBe('Estado local no válido');
  });

  it('rejects a refusal of a kind with a NativeRefusal of that kind and its bare text, which a store kind names', async () => {
    shell = installFakeShell(() => Promise.reject({ error: 'disk I/O error', kind: 'storage' }));
    const failure = await invoke('save_scoped_state', { key: 'a' }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(NativeRefusal);
    expect(failure).toMatchObject({ message: 'disk I/O error', kind: 'storage' });
    expect(storeRefusalKind(failure)).toBe('storage');
    expect(storeRefusalKind('disk I/O error')).toBeNull();
  });

  it('passes the command and its arguments, an empty object when omitted', async () => {
    shell = installFakeShell((command) => ({ command }));
    await expect(invoke('get_zelto_update_status')).resolves.toEqual({ command: 'get_zelto_update_status' });
    await invoke('load_scoped_state', { key: 'a' });
    expect(shell.calls).toEqual([
      { command: 'get_zelto_update_status', args: {} },
      { command: 'load_scoped_state', args: { key: 'a' } },
    ]);
  });

  it('outside the shell is refused with the gate text and finds no shell', async () => {
    expect(isNativeApp()).toBe(false);
    await expect(invoke('load_scoped_state', { key: 'a' })).rejects.toBe(COMMAND_NOT_AVAILABLE_TEXT);
  });
});

describe('listen', () => {
  it('delivers native events until unlistened', () => {
    shell = installFakeShell(() => null);
    const handler = vi.fn();
    const unlisten = listen('zelto-update-progress', handler);
    shell.emit('zelto-update-progress', { status: 'downloading' });
    unlisten();
    shell.emit('zelto-update-progress', { status: 'ready' });
    expect(handler.mock.calls).toEqual([[{ status: 'downloading' }]]);
  });

  it('outside the shell subscribes to nothing', () => {
    expect(() => listen('zelto-update-progress', () => {})()).not.toThrow();
  });
});

describe('guardedInvoke', () => {
  it('during maintenance rejects at once and calls nothing', async () => {
    shell = installFakeShell(() => null);
    const release = operationGuard.acquireMaintenance();
    try {
      await expect(guardedInvoke('load_scoped_state', { key: 'a' })).rejects.toThrowError(MAINTENANCE_HELD_TEXT);
      expect(shell.calls).toEqual([]);
    } finally {
      release();
    }
  });

  it.each([
    { ending: 'resolves', finish: (settle: Settle) => settle.resolve('listo'), outcome: 'listo' },
    { ending: 'rejects', finish: (settle: Settle) => settle.reject('Revisión local no válida'), outcome: 'Revisión local no válida' },
  ])('holds maintenance off while a call is pending, until it $ending', async ({ finish, outcome }) => {
    let settle: Settle | undefined;
    shell = installFakeShell(() => new Promise((resolve, reject) => (settle = { resolve, reject })));
    const pending = guardedInvoke('save_scoped_state', { key: 'a' }).catch((error: unknown) => error);
    expect(() => operationGuard.acquireMaintenance()).toThrowError(OPERATION_RUNNING_TEXT);
    await vi.waitFor(() => expect(settle).toBeDefined(), SCREEN_WAIT);
    finish(settle!);
    expect(await pending).toBe(outcome);
    expect(operationGuard.store.getState().active).toBe(0);
    operationGuard.acquireMaintenance()();
  });

  it('passes on only the arguments given', async () => {
    shell = installFakeShell(() => 'listo');
    await expect(guardedInvoke('list_serial_ports')).resolves.toBe('listo');
    await guardedInvoke('load_scoped_state', { key: 'b' });
    expect(shell.calls).toEqual([
      { command: 'list_serial_ports', args: {} },
      { command: 'load_scoped_state', args: { key: 'b' } },
    ]);
  });
});

interface Settle {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}
