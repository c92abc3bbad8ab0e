import { guardedInvoke, isNativeApp } from '../shell';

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

function isEnvelope(value: unknown): value is RevisionedEnvelope {
  return (
    typeof value === 'object' &&
    value !== null &&
    'data' in value &&
    'revision' in value &&
    Number.isSafeInteger(value.revision)
  );
}

async function readText(key: string): Promise<unknown> {
  if (isNativeApp()) return guardedInvoke('load_scoped_state', { key });
  return localStorage.getItem(SCOPED_STORAGE_PREFIX + key);
}

/**
 * The page's durable store of revisioned documents: the native scoped state
 * inside the desktop shell, the browser's local storage outside it. A save
 * names the revision it replaces; a stale save is refused. Stored text that
 * is not an envelope is reported and left untouched.
 */
export class ScopedStorage {
  async load<T = unknown>(key: string): Promise<RevisionedEnvelope<T> | null> {
    const text = await readText(key);
    if (text === null || text === undefined || text === '') return null;
    if (typeof text !== 'string') throw new Error(DAMAGED_STATE_TEXT);
    const value: unknown = JSON.parse(text);
    if (!isEnvelope(value)) throw new Error(DAMAGED_STATE_TEXT);
    return value as RevisionedEnvelope<T>;
  }

  async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    if (envelope.revision !== expectedRevision + 1) throw new Error(INVALID_REVISION_TEXT);
    const payload = JSON.stringify(envelope);
    if (isNativeApp()) {
      await guardedInvoke('save_scoped_state', { key, payload, expectedRevision });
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
