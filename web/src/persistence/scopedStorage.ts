import {
  guardedInvoke,
  isNativeApp,
  markTap,
  NativeRefusal,
  tapMarksOn,
  MAX_SCOPE_KEY_BYTES,
  MAX_SCOPED_BATCH_BYTES,
  MAX_SCOPED_PAYLOAD_BYTES,
  MAX_SCOPED_WRITES,
  STATE_LIMIT_TEXT,
  type OperationKind,
} from '../shell';

export { MAX_SCOPE_KEY_BYTES, MAX_SCOPED_BATCH_BYTES, MAX_SCOPED_PAYLOAD_BYTES, MAX_SCOPED_WRITES, STATE_LIMIT_TEXT };

/** The value under every scoped-state key; other members are kept as they come. */
export interface RevisionedEnvelope<T = unknown> {
  /** 1 for the first save of a key, +1 for every later save. */
  revision: number;
  /** The document; its schema belongs to the owner of the key. */
  data: T;
  [member: string]: unknown;
}

export const SCOPED_STORAGE_PREFIX = 'quolvane-zelto:scoped:';

export const DAMAGED_STATE_TEXT = 'El estado local está dañado. Se conservaron los datos.';
export const INVALID_REVISION_TEXT = 'Revisión local no válida';
export const STATE_CHANGED_TEXT = 'El estado cambió en otra ventana';
export const STATE_CREATED_TEXT = 'El estado ya fue creado en otra ventana';
export const KEY_REPEATED_TEXT = 'El mismo estado local se escribió dos veces a la vez';
export const PREFIX_READ_CHANGING_TEXT = 'El estado local cambió mientras se leía. Vuelve a intentarlo.';

/**
 * The kinds of the native store's refusals that come from the store itself and keep the terminal from
 * saving: the disk is full, another program holds the data past its wait, or any other failure of
 * the data file. The store's own refusals (a stale revision, a limit) have none.
 */
export const STORE_REFUSAL_KINDS = ['diskFull', 'busy', 'storage'] as const;
export type StoreRefusalKind = (typeof STORE_REFUSAL_KINDS)[number];

/**
 * The kind of a failure of the store itself, by the kind the native store gave it; null for any other
 * failure. Only the store's failures carry a kind: one this page does not know is any other failure of
 * the data file.
 */
export function storeRefusalKind(failure: unknown): StoreRefusalKind | null {
  if (!(failure instanceof NativeRefusal)) return null;
  return STORE_REFUSAL_KINDS.find((kind) => kind === failure.kind) ?? 'storage';
}

/** Walks of a prefix's pages begun before a read that kept changing is given up. */
export const MAX_PREFIX_READ_TRIES = 5;


/** One write of a batch: a new envelope for the key, or its deletion (null), replacing `expectedRevision`. */
export interface ScopedWrite {
  key: string;
  envelope: RevisionedEnvelope | null;
  expectedRevision: number;
}

/** One stored key and its envelope. */
export interface ScopedEntry<T = unknown> {
  key: string;
  envelope: RevisionedEnvelope<T>;
}

function isEnvelope(value: unknown): value is RevisionedEnvelope {
  return (
    typeof value === 'object' &&
    value !== null &&
    'data' in value &&
    'revision' in value &&
    Number.isSafeInteger(value.revision)
  );
}

async function readText(key: string, kind: OperationKind): Promise<unknown> {
  if (isNativeApp()) return guardedInvoke('load_scoped_state', { key }, kind);
  return localStorage.getItem(SCOPED_STORAGE_PREFIX + key);
}

/** The envelope in a stored text, or null for none; anything else is reported as damaged. */
function parseEnvelope<T>(text: unknown): RevisionedEnvelope<T> | null {
  if (text === null || text === undefined || text === '') return null;
  if (typeof text !== 'string') throw new Error(DAMAGED_STATE_TEXT);
  const value: unknown = JSON.parse(text);
  if (!isEnvelope(value)) throw new Error(DAMAGED_STATE_TEXT);
  return value as RevisionedEnvelope<T>;
}

const utf8 = new TextEncoder();

function byteLength(text: string): number {
  return utf8.encode(text).length;
}

/** Keys in the native store's order: byte by byte over their UTF-8 text. */
function compareKeys(a: string, b: string): number {
  const left = utf8.encode(a);
  const right = utf8.encode(b);
  const shared = Math.min(left.length, right.length);
  for (let index = 0; index < shared; index += 1) {
    if (left[index] !== right[index]) return left[index]! - right[index]!;
  }
  return left.length - right.length;
}

interface StoredRow {
  key: string;
  payload: unknown;
}

/**
 * One reply of `load_scoped_states`: rows up to the native page ceiling, the key to go on after and
 * the prefix's generation, which every committed change under the prefix moves (by this program or
 * another one on the same database) and nothing else does.
 */
interface NativePage {
  rows: StoredRow[];
  next: string | null;
  changes: number;
}

function isNativePage(value: unknown): value is NativePage {
  if (typeof value !== 'object' || value === null || !('rows' in value) || !('next' in value)) return false;
  if (!('changes' in value)) return false;
  const { rows, next, changes } = value;
  return (
    Array.isArray(rows) &&
    (next === null || typeof next === 'string') &&
    typeof changes === 'number' &&
    Number.isSafeInteger(changes) &&
    changes >= 0
  );
}

/**
 * One walk over a prefix's pages, or null when a change under the prefix was committed between two of
 * them. Each page
 * starts after the last key of the one before, so a key moving backwards would be a reply that never
 * ends the walk: it is reported as damage.
 */
async function walkNativePages(prefix: string, kind: OperationKind): Promise<StoredRow[] | null> {
  const rows: StoredRow[] = [];
  let after: string | null = null;
  let changes: number | null = null;
  do {
    const page: unknown = await guardedInvoke('load_scoped_states', { prefix, after }, kind);
    if (!isNativePage(page)) throw new Error(DAMAGED_STATE_TEXT);
    if (page.next !== null && after !== null && compareKeys(page.next, after) <= 0) throw new Error(DAMAGED_STATE_TEXT);
    if (changes !== null && page.changes !== changes) return null;
    changes = page.changes;
    for (const row of page.rows) rows.push(row);
    after = page.next;
  } while (after !== null);
  return rows;
}

/**
 * Every row of a prefix as one state: pages read between two saves under it would mix rows from
 * before and after them (an audit from before beside a head from after), so a walk that saw its
 * prefix change starts again, a bounded number of times. Saves of other keys never restart it.
 */
async function readNativePages(prefix: string, kind: OperationKind): Promise<StoredRow[]> {
  for (let attempt = 0; attempt < MAX_PREFIX_READ_TRIES; attempt += 1) {
    const rows = await walkNativePages(prefix, kind);
    if (rows !== null) return rows;
  }
  throw new Error(PREFIX_READ_CHANGING_TEXT);
}

/**
 * A save answers null; only while the bench's tap marks are on does it ask (`timed`) for the native
 * side's own time in its answer.
 */
function timedArgs<T extends Record<string, unknown>>(args: T): T & { timed?: true } {
  return tapMarksOn() ? { ...args, timed: true } : args;
}

/** Marks a timed save's native time for a tap's breakdown; nothing else reads a save's answer. */
function markNativeTime(command: string, answer: unknown): void {
  if (typeof answer !== 'object' || answer === null || !('nativeMs' in answer)) return;
  const { nativeMs } = answer;
  if (typeof nativeMs === 'number' && Number.isFinite(nativeMs) && nativeMs >= 0) markTap(`native:${command}`, nativeMs);
}

interface PreparedWrite {
  key: string;
  payload: string | null;
  expectedRevision: number;
}

/** The checks a batch passes before anything is sent or written. */
function prepareWrites(writes: readonly ScopedWrite[]): PreparedWrite[] {
  if (writes.length > MAX_SCOPED_WRITES) throw new Error(STATE_LIMIT_TEXT);
  const keys = new Set<string>();
  return writes.map(({ key, envelope, expectedRevision }) => {
    if (keys.has(key)) throw new Error(KEY_REPEATED_TEXT);
    keys.add(key);
    if (envelope !== null && envelope.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
    return { key, payload: envelope === null ? null : JSON.stringify(envelope), expectedRevision };
  });
}

/** The browser's stand-in for the native limits, which the native store checks on its own. */
function checkBrowserLimits(writes: readonly PreparedWrite[]): void {
  let total = 0;
  for (const { key, payload } of writes) {
    const keyBytes = byteLength(key);
    const payloadBytes = payload === null ? 0 : byteLength(payload);
    if (keyBytes === 0 || keyBytes > MAX_SCOPE_KEY_BYTES || payloadBytes > MAX_SCOPED_PAYLOAD_BYTES) {
      throw new Error(STATE_LIMIT_TEXT);
    }
    total += keyBytes + payloadBytes;
    if (total > MAX_SCOPED_BATCH_BYTES) throw new Error(STATE_LIMIT_TEXT);
  }
}

/** The browser's revision check of one key; the store's entry is read as it is now. */
function checkBrowserRevision(key: string, expectedRevision: number): void {
  const current = parseEnvelope(localStorage.getItem(SCOPED_STORAGE_PREFIX + key));
  if (expectedRevision !== 0 && current?.revision !== expectedRevision) throw new Error(STATE_CHANGED_TEXT);
  if (expectedRevision === 0 && current !== null) throw new Error(STATE_CREATED_TEXT);
}

/**
 * The page's durable store of revisioned documents: the native scoped state
 * inside the desktop shell, the browser's local storage outside it. A save
 * names the revision it replaces; a stale save is refused. Stored text that
 * is not an envelope is reported and left untouched.
 */
export class ScopedStorage {
  /** `kind`: whom its reads and writes run for, as the operation guard counts them. */
  constructor(private readonly kind: OperationKind = 'asked') {}

  /** The same store for the page's own work between customers: a person's operation never waits for it. */
  inBackground(): ScopedStorage {
    return new ScopedStorage('background');
  }

  async load<T = unknown>(key: string): Promise<RevisionedEnvelope<T> | null> {
    return parseEnvelope<T>(await readText(key, this.kind));
  }

  /** Every key that starts with `prefix` (compared as text, not as a pattern) and its envelope, in key order. */
  async loadPrefix<T = unknown>(prefix: string): Promise<ScopedEntry<T>[]> {
    let rows: StoredRow[];
    if (isNativeApp()) {
      rows = await readNativePages(prefix, this.kind);
    } else {
      // Local storage is synchronous: nothing is saved while this loop reads, so it sees one state.
      rows = [];
      for (let index = 0; index < localStorage.length; index += 1) {
        const entry = localStorage.key(index);
        if (entry === null || !entry.startsWith(SCOPED_STORAGE_PREFIX + prefix)) continue;
        rows.push({ key: entry.slice(SCOPED_STORAGE_PREFIX.length), payload: localStorage.getItem(entry) });
      }
      rows.sort((a, b) => compareKeys(a.key, b.key));
    }
    return rows.flatMap(({ key, payload }) => {
      const envelope = parseEnvelope<T>(payload);
      return envelope === null ? [] : [{ key, envelope }];
    });
  }

  /**
   * Saves and deletes several keys together: every write is checked as `save` checks its one, and
   * either all of them are stored or none.
   */
  async saveMany(writes: readonly ScopedWrite[]): Promise<void> {
    const prepared = prepareWrites(writes);
    if (isNativeApp()) {
      const answer = await guardedInvoke(
        'save_scoped_states',
        timedArgs({ writes: prepared.map(({ key, payload, expectedRevision }) => ({ key, payload, expectedRevision })) }),
        this.kind,
      );
      markNativeTime('save_scoped_states', answer);
      return;
    }
    // Local storage is synchronous: from the first check to the last write nothing else runs.
    checkBrowserLimits(prepared);
    for (const { key, expectedRevision } of prepared) checkBrowserRevision(key, expectedRevision);
    const before = prepared.map(({ key }) => localStorage.getItem(SCOPED_STORAGE_PREFIX + key));
    const put = (key: string, text: string | null) => {
      if (text === null) localStorage.removeItem(SCOPED_STORAGE_PREFIX + key);
      else localStorage.setItem(SCOPED_STORAGE_PREFIX + key, text);
    };
    let index = 0;
    try {
      for (; index < prepared.length; index += 1) put(prepared[index]!.key, prepared[index]!.payload);
    } catch (error) {
      // A full store refused a write midway: the earlier ones are put back, last first, so every step
      // returns the store to a state it already held (and fitted in) and the batch leaves nothing.
      for (; index >= 0; index -= 1) put(prepared[index]!.key, before[index] ?? null);
      throw error;
    }
  }

  async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    if (envelope.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
    const payload = JSON.stringify(envelope);
    if (isNativeApp()) {
      markNativeTime('save_scoped_state', await guardedInvoke('save_scoped_state', timedArgs({ key, payload, expectedRevision }), this.kind));
      return;
    }
    // The browser's read and write are separate steps: this check narrows
    // the window for a stale save but cannot close it.
    const current = await this.load(key);
    if (expectedRevision !== 0 && current?.revision !== expectedRevision) throw new Error(STATE_CHANGED_TEXT);
    if (expectedRevision === 0 && current !== null) throw new Error(STATE_CREATED_TEXT);
    localStorage.setItem(SCOPED_STORAGE_PREFIX + key, payload);
  }
}

/** `storage` for work of `kind`: as it is for a person's request (or none given), else its `inBackground` view. */
export function storageFor(storage: ScopedStorage, kind?: OperationKind): ScopedStorage {
  return kind === 'background' ? storage.inBackground() : storage;
}
