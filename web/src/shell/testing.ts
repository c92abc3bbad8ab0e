// Test helpers of the shell. Tests of other modules import them from here: the shell's index, the
// production face, leaves them out so that no page code can reach a fake bridge.
import type { ShellBridge } from './bridge';

export interface FakeShell {
  /** Every command call, in order. */
  readonly calls: { command: string; args: Record<string, unknown> }[];
  /** Sends a native event to the page's listeners. */
  emit(event: string, payload: unknown): void;
  /** Removes the fake from the page's global object. */
  remove(): void;
}

/**
 * Installs a stand-in for the shell's bridge script. `answer` plays the
 * native side: its value resolves the call, a throw rejects it as thrown.
 */
export function installFakeShell(
  answer: (command: string, args: Record<string, unknown>) => unknown | Promise<unknown>,
): FakeShell {
  const calls: FakeShell['calls'] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: ShellBridge = {
    async invoke(command, args) {
      calls.push({ command, args });
      return answer(command, args);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  globalThis.__QUOLVANE_SHELL__ = bridge;
  return {
    calls,
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    remove() {
      delete globalThis.__QUOLVANE_SHELL__;
    },
  };
}
