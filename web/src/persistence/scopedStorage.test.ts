// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import {
  DAMAGED_STATE_TEXT,
  INVALID_REVISION_TEXT,
  SCOPED_STORAGE_PREFIX,
  STATE_CHANGED_TEXT,
  STATE_CREATED_TEXT,
  ScopedStorage,
} from './scopedStorage';

const storage = new ScopedStorage();

const damagedTexts = [
  '[]',
  'null',
  '7',
  '{"data":{}}',
  '{"revision":1}',
  '{"revision":"1","data":{}}',
  '{"revision":1.5,"data":{}}',
  '{"revision":9007199254740993,"data":{}}',
];

describe('ScopedStorage inside the shell', () => {
  let shell: FakeShell;
  let stored: unknown;
  let refusal: string | null;
  beforeEach(() => {
    stored = null;
    refusal = null;
    shell = installFakeShell((command) => {
      if (refusal !== null) return Promise.reject(refusal);
      return command === 'load_scoped_state' ? stored : null;
    });
  });
  afterEach(() => shell.remove());

  it('loads through the native store; no row or an empty text is null', async () => {
    await expect(storage.load('a')).resolves.toBeNull();
    stored = '';
    await expect(storage.load('a')).resolves.toBeNull();
    stored = '{"revision":3,"data":{"n":1},"extra":true}';
    await expect(storage.load('a')).resolves.toEqual({ revision: 3, data: { n: 1 }, extra: true });
    expect(shell.calls.map((call) => call.args)).toEqual([{ key: 'a' }, { key: 'a' }, { key: 'a' }]);
  });

  it.each(damagedTexts)('reports %s as damaged and writes nothing', async (text) => {
    stored = text;
    await expect(storage.load('a')).rejects.toThrowError(DAMAGED_STATE_TEXT);
    expect(shell.calls.map((call) => call.command)).toEqual(['load_scoped_state']);
  });

  it('lets a parse error through unchanged', async () => {
    stored = '{"revision":';
    await expect(storage.load('a')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('saves the envelope text with the expected revision', async () => {
    const envelope = { revision: 5, data: { items: [1, 2] }, owner: 'x' };
    await storage.save('orvix-claim:v1|a', envelope, 4);
    expect(shell.calls).toEqual([
      {
        command: 'save_scoped_state',
        args: { key: 'orvix-claim:v1|a', payload: JSON.stringify(envelope), expectedRevision: 4 },
      },
    ]);
  });

  it('passes the native refusal on as its bare text', async () => {
    refusal = 'El estado cambió en otra ventana. Recupera la operación guardada.';
    await expect(storage.save('a', { revision: 1, data: {} }, 0)).rejects.toBe(refusal);
    refusal = 'Ámbito local no válido';
    await expect(storage.load('')).rejects.toBe(refusal);
  });

  it.each([
    { revision: 1, expected: 1 },
    { revision: 3, expected: 1 },
    { revision: 0, expected: 0 },
  ])('refuses revision $revision over expected $expected before sending', async ({ revision, expected }) => {
    await expect(storage.save('a', { revision, data: {} }, expected)).rejects.toThrowError(INVALID_REVISION_TEXT);
    expect(shell.calls).toEqual([]);
  });

  it('is refused while an update installs, with nothing sent', async () => {
    const release = operationGuard.acquireMaintenance();
    try {
      await expect(storage.load('a')).rejects.toThrowError(MAINTENANCE_HELD_TEXT);
      await expect(storage.save('a', { revision: 1, data: {} }, 0)).rejects.toThrowError(MAINTENANCE_HELD_TEXT);
      expect(shell.calls).toEqual([]);
    } finally {
      release();
    }
  });
});

describe('ScopedStorage in the browser', () => {
  beforeEach(() => localStorage.clear());

  it('keeps a revision chain and refuses stale or doubled saves', async () => {
    const steps: { expected: number; revision: number; refusal: string | null }[] = [
      { expected: 1, revision: 2, refusal: STATE_CHANGED_TEXT },
      { expected: 0, revision: 1, refusal: null },
      { expected: 0, revision: 1, refusal: STATE_CREATED_TEXT },
      { expected: 1, revision: 2, refusal: null },
      { expected: 1, revision: 2, refusal: STATE_CHANGED_TEXT },
      { expected: 3, revision: 4, refusal: STATE_CHANGED_TEXT },
      { expected: 2, revision: 3, refusal: null },
    ];
    for (const { expected, revision, refusal } of steps) {
      const saving = storage.save('outbox', { revision, data: { revision } }, expected);
      if (refusal === null) await saving;
      else await expect(saving, `expected ${expected}`).rejects.toThrowError(refusal);
    }
    await expect(storage.load('outbox')).resolves.toEqual({ revision: 3, data: { revision: 3 } });
    expect(localStorage.getItem(SCOPED_STORAGE_PREFIX + 'outbox')).toBe('{"revision":3,"data":{"revision":3}}');
    await expect(storage.load('missing')).resolves.toBeNull();
  });

  it('leaves a damaged entry as it was', async () => {
    const key = SCOPED_STORAGE_PREFIX + 'broken';
    localStorage.setItem(key, '{"data":{}}');
    await expect(storage.load('broken')).rejects.toThrowError(DAMAGED_STATE_TEXT);
    await expect(storage.save('broken', { revision: 2, data: {} }, 1)).rejects.toThrowError(DAMAGED_STATE_TEXT);
    expect(localStorage.getItem(key)).toBe('{"data":{}}');
  });

  it('checks the revision before touching storage', async () => {
    await expect(storage.save('a', { revision: 2, data: {} }, 0)).rejects.toThrowError(INVALID_REVISION_TEXT);
    expect(localStorage.length).toBe(0);
  });
});
