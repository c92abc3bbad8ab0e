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

const STATE_CHANGED = 'El estado cambió en otra ventana. Recupera la operación guardada.';
const REVISION_INVALID = 'Revisión local no válida';
const KEY_REPEATED = 'El mismo estado local se escribió dos veces a la vez';

/** The native store's ceiling on the keys and payloads of one page of a prefix read. */
const NATIVE_PAGE_BYTES = 4_000_000;

interface MemoryWrite {
  key: string;
  payload: string | null;
  expectedRevision: number;
}

/**
 * The program's scoped-state commands over a map of key to envelope text: the revision rules and
 * the all-or-nothing batch of the native store, with its refusal texts (limits aside), and its paged
 * prefix reads of at most `pageBytes` per page, each with its prefix's generation (moved by every
 * committed change under the prefix, and by nothing else). A stored text that is not an envelope
 * counts as revision 0.
 */
export function memoryScopedState(entries: Map<string, string>, pageBytes = NATIVE_PAGE_BYTES) {
  // Committed changes so far, and the count at each key's last change (deletions too).
  let changes = 0;
  const changedAt = new Map<string, number>();
  const generationOf = (prefix: string): number => {
    let generation = 0;
    for (const [key, at] of changedAt) if (key.startsWith(prefix)) generation = Math.max(generation, at);
    return generation;
  };
  const revisionOf = (key: string): number => {
    try {
      const revision: unknown = (JSON.parse(entries.get(key) ?? 'null') as { revision?: unknown } | null)?.revision;
      return typeof revision === 'number' ? revision : 0;
    } catch {
      return 0;
    }
  };
  const apply = (writes: MemoryWrite[]): null => {
    if (new Set(writes.map((write) => write.key)).size !== writes.length) throw KEY_REPEATED;
    for (const { payload, expectedRevision } of writes) {
      if (payload !== null && (JSON.parse(payload) as { revision?: unknown }).revision !== expectedRevision + 1) {
        throw REVISION_INVALID;
      }
    }
    for (const { key, expectedRevision } of writes) if (revisionOf(key) !== expectedRevision) throw STATE_CHANGED;
    const changed = writes.filter(({ key, payload }) => payload !== null || entries.has(key));
    if (changed.length > 0) changes += 1;
    for (const { key, payload } of changed) {
      changedAt.set(key, changes);
      if (payload === null) entries.delete(key);
      else entries.set(key, payload);
    }
    return null;
  };
  return (command: string, args: Record<string, unknown>): unknown => {
    switch (command) {
      case 'load_scoped_state':
        return entries.get(String(args.key)) ?? null;
      case 'save_scoped_state':
        return apply([{ key: String(args.key), payload: String(args.payload), expectedRevision: Number(args.expectedRevision) }]);
      case 'save_scoped_states':
        return apply(args.writes as MemoryWrite[]);
      case 'load_scoped_states': {
        const prefix = String(args.prefix);
        const after = typeof args.after === 'string' ? Buffer.from(args.after) : null;
        const keys = [...entries.keys()]
          .filter((key) => key.startsWith(prefix) && (after === null || Buffer.compare(Buffer.from(key), after) > 0))
          .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
        const rows: { key: string; payload: string }[] = [];
        let bytes = 0;
        for (const key of keys) {
          const payload = entries.get(key)!;
          const size = Buffer.byteLength(key) + Buffer.byteLength(payload);
          if (rows.length > 0 && bytes + size > pageBytes) return { rows, next: rows.at(-1)!.key, changes: generationOf(prefix) };
          bytes += size;
          rows.push({ key, payload });
        }
        return { rows, next: null, changes: generationOf(prefix) };
      }
      default:
        throw `command ${command} not found`;
    }
  };
}
