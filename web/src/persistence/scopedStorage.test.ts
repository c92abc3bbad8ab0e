// @vitest-environment jsdom-after-start
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from '../shell';
import { installFakeShell, memoryScopedState, type FakeShell } from '../shell/testing';
import {
  DAMAGED_STATE_TEXT,
  INVALID_REVISION_TEXT,
  KEY_REPEATED_TEXT,
  MAX_PREFIX_READ_TRIES,
  MAX_SCOPED_WRITES,
  PREFIX_READ_CHANGING_TEXT,
  STATE_LIMIT_TEXT,
  type ScopedWrite,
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

  it("counts what it reads and writes for the page's own work apart from what a person asked for", async () => {
    const seen: { command: string; background: number; active: number }[] = [];
    shell.remove();
    const native = memoryScopedState(new Map());
    shell = installFakeShell((command, args) => {
      const { background, active } = operationGuard.store.getState();
      seen.push({ command, background, active });
      return native(command, args);
    });
    for (const each of [storage, storage.inBackground()]) {
      await each.save('a', { revision: 1, data: {} }, 0);
      await each.load('a');
      await each.loadPrefix('a');
      await each.saveMany([{ key: 'a', envelope: null, expectedRevision: 1 }]);
    }
    const counted = (background: number) => ['save_scoped_state', 'load_scoped_state', 'load_scoped_states', 'save_scoped_states'].map((command) => ({ command, background, active: 1 }));
    expect(seen).toEqual([...counted(0), ...counted(1)]);
    expect(operationGuard.store.getState()).toMatchObject({ active: 0, background: 0 });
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

const envelope = (revision: number, data: Record<string, unknown> = {}) => ({ revision, data });

describe('ScopedStorage batches inside the shell', () => {
  let shell: FakeShell;
  let answer: unknown;
  beforeEach(() => {
    answer = null;
    shell = installFakeShell(() => answer);
  });
  afterEach(() => shell.remove());

  it('sends every write of a batch in one call, a deletion as a null payload', async () => {
    await storage.saveMany([
      { key: 'order', envelope: envelope(3, { n: 1 }), expectedRevision: 2 },
      { key: 'sale:1', envelope: null, expectedRevision: 1 },
    ]);
    expect(shell.calls).toEqual([
      {
        command: 'save_scoped_states',
        args: {
          writes: [
            { key: 'order', payload: '{"revision":3,"data":{"n":1}}', expectedRevision: 2 },
            { key: 'sale:1', payload: null, expectedRevision: 1 },
          ],
        },
      },
    ]);
  });

  describe('with the tap marks on', () => {
    const nativeMarks = () =>
      performance
        .getEntriesByType('mark')
        .filter((mark) => mark.name.startsWith('tap:native:'))
        .map((mark) => [mark.name, (mark as PerformanceMark).detail as unknown]);
    beforeEach(() => {
      performance.clearMarks();
      globalThis.__QUOLVANE_TAP_MARKS__ = true;
    });
    afterEach(() => {
      delete globalThis.__QUOLVANE_TAP_MARKS__;
      performance.clearMarks();
    });

    it("asks each save for its native time and marks it, for a tap's breakdown", async () => {
      answer = { nativeMs: 1.25 };
      await storage.saveMany([{ key: 'a', envelope: envelope(1), expectedRevision: 0 }]);
      answer = { nativeMs: 0 };
      await storage.save('b', envelope(1), 0);
      expect(nativeMarks()).toEqual([
        ['tap:native:save_scoped_states', { spentMs: 1.25 }],
        ['tap:native:save_scoped_state', { spentMs: 0 }],
      ]);
      expect(shell.calls.map((call) => call.args.timed)).toEqual([true, true]);
    });

    it.each([null, {}, { nativeMs: -1 }, { nativeMs: '2' }, { nativeMs: Number.NaN }, 7])(
      'marks nothing for the answer %j, and the save still resolves',
      async (value) => {
        answer = value;
        await expect(storage.saveMany([{ key: 'a', envelope: envelope(1), expectedRevision: 0 }])).resolves.toBeUndefined();
        await expect(storage.save('b', envelope(1), 0)).resolves.toBeUndefined();
        expect(nativeMarks()).toEqual([]);
      },
    );
  });

  it('asks for no native time and marks nothing while the tap marks are off', async () => {
    performance.clearMarks();
    answer = { nativeMs: 1.25 };
    await storage.saveMany([{ key: 'a', envelope: envelope(1), expectedRevision: 0 }]);
    await storage.save('b', envelope(1), 0);
    expect(performance.getEntriesByType('mark')).toEqual([]);
    expect(shell.calls.map((call) => 'timed' in call.args)).toEqual([false, false]);
  });

  it.each<[string, ScopedWrite[], string]>([
    ['a revision that is not expected + 1', [{ key: 'a', envelope: envelope(3), expectedRevision: 1 }], INVALID_REVISION_TEXT],
    [
      'a key written twice',
      [
        { key: 'a', envelope: envelope(2), expectedRevision: 1 },
        { key: 'a', envelope: null, expectedRevision: 1 },
      ],
      KEY_REPEATED_TEXT,
    ],
  ])('refuses %s before sending', async (_, writes, text) => {
    await expect(storage.saveMany(writes)).rejects.toThrowError(text);
    expect(shell.calls).toEqual([]);
  });

  it('reads a prefix as rows of envelopes; a damaged row or page is reported', async () => {
    answer = { rows: [{ key: 'a:1', payload: '{"revision":2,"data":{"n":1}}' }], next: null, changes: 3 };
    await expect(storage.loadPrefix('a:')).resolves.toEqual([{ key: 'a:1', envelope: envelope(2, { n: 1 }) }]);
    expect(shell.calls).toEqual([{ command: 'load_scoped_states', args: { prefix: 'a:', after: null } }]);
    for (const damaged of [
      { rows: [{ key: 'a:1', payload: '{"data":{}}' }], next: null, changes: 0 },
      [{ key: 'a:1', payload: '{"revision":2,"data":{}}' }],
      { rows: null, next: null, changes: 0 },
      { rows: [], next: 7, changes: 0 },
      { rows: [], next: null },
      { rows: [], next: null, changes: -1 },
      { rows: [], next: null, changes: '1' },
    ]) {
      answer = damaged;
      await expect(storage.loadPrefix('a:')).rejects.toThrowError(DAMAGED_STATE_TEXT);
    }
  });
});

describe('ScopedStorage prefix reads in pages', () => {
  let shell: FakeShell;
  afterEach(() => shell.remove());

  const text = (revision: number, fill: string) => JSON.stringify(envelope(revision, { fill }));

  it('walks every page and answers the same list as one read', async () => {
    const entries = new Map<string, string>();
    for (const key of ['p:b', 'p:d', 'p:f', 'p:h', 'q:a']) entries.set(key, text(1, key.repeat(20)));
    // Two rows per page.
    shell = installFakeShell(memoryScopedState(entries, 2 * (3 + text(1, 'p:b'.repeat(20)).length)));
    const keys = (await storage.loadPrefix('p:')).map((entry) => entry.key);
    expect(keys).toEqual(['p:b', 'p:d', 'p:f', 'p:h']);
    expect(shell.calls.map((call) => call.args)).toEqual([
      { prefix: 'p:', after: null },
      { prefix: 'p:', after: 'p:d' },
    ]);
  });

  it('starts again when a save lands between pages, and answers the state after it, never a mix', async () => {
    // A workspace's audit rows come before its head: a save between the pages moves both.
    const entries = new Map<string, string>([
      ['K|audit:1', text(1, 'a1'.repeat(40))],
      ['K|audit:2', text(1, 'a2'.repeat(40))],
      ['K|head', text(4, 'head with audit 2')],
    ]);
    const native = memoryScopedState(entries, 2 * (9 + text(1, 'a1'.repeat(40)).length));
    let pages = 0;
    shell = installFakeShell((command, args) => {
      const page = native(command, args);
      pages += 1;
      if (pages === 1) {
        native('save_scoped_states', {
          writes: [
            { key: 'K|audit:1', payload: null, expectedRevision: 1 },
            { key: 'K|audit:3', payload: text(1, 'a3'.repeat(40)), expectedRevision: 0 },
            { key: 'K|head', payload: text(5, 'head with audit 3'), expectedRevision: 4 },
          ],
        });
      }
      return page;
    });
    const loaded = await storage.loadPrefix<{ fill: string }>('K|');
    expect(loaded.map(({ key, envelope }) => [key, envelope.revision])).toEqual([
      ['K|audit:2', 1],
      ['K|audit:3', 1],
      ['K|head', 5],
    ]);
    expect(loaded.at(-1)!.envelope.data.fill).toBe('head with audit 3');
    expect(shell.calls.map((call) => call.args.after)).toEqual([null, 'K|audit:2', null, 'K|audit:3']);
  });

  it.each([
    ['settles on its last try', MAX_PREFIX_READ_TRIES - 1, true],
    ['never settles', MAX_PREFIX_READ_TRIES, false],
  ])('a store that changes between every page of a walk and %s', async (_, changingWalks, settles) => {
    const entries = new Map<string, string>();
    for (const key of ['p:a', 'p:b', 'p:c']) entries.set(key, text(1, key));
    const native = memoryScopedState(entries, 1);
    let revision = 0;
    shell = installFakeShell((command, args) => {
      const page = native(command, args);
      // The first page of each changing walk is followed by a save.
      if (args.after === null && revision < changingWalks) {
        native('save_scoped_state', { key: 'p:z', payload: text(revision + 1, 'tick'), expectedRevision: revision });
        revision += 1;
      }
      return page;
    });
    const read = storage.loadPrefix('p:');
    if (settles) await expect(read).resolves.toHaveLength(4);
    else await expect(read).rejects.toThrowError(PREFIX_READ_CHANGING_TEXT);
    // A changing walk stops at its second page; the settled one reads all four rows, a page each.
    expect(shell.calls.filter((call) => call.args.after === null)).toHaveLength(MAX_PREFIX_READ_TRIES);
    expect(shell.calls).toHaveLength(2 * changingWalks + (settles ? 4 : 0));
  });

  it('reports a page whose next key does not move on, instead of walking forever', async () => {
    shell = installFakeShell(() => ({ rows: [], next: 'p:a', changes: 0 }));
    await expect(storage.loadPrefix('p:')).rejects.toThrowError(DAMAGED_STATE_TEXT);
    expect(shell.calls).toHaveLength(2);
  });
});

describe('ScopedStorage batches in the browser', () => {
  beforeEach(async () => {
    localStorage.clear();
    await storage.save('a', envelope(1), 0);
  });
  const entries = () =>
    Object.fromEntries(Object.keys(localStorage).map((key) => [key.slice(SCOPED_STORAGE_PREFIX.length), localStorage.getItem(key)]));

  it('writes and deletes together, and reads a prefix in byte order without its neighbours', async () => {
    await storage.saveMany([
      { key: 'a', envelope: null, expectedRevision: 1 },
      { key: 'a:2', envelope: envelope(1), expectedRevision: 0 },
      { key: 'a:10', envelope: envelope(1), expectedRevision: 0 },
      { key: 'a;', envelope: envelope(1), expectedRevision: 0 },
      { key: 'a:\u{1F600}', envelope: envelope(1), expectedRevision: 0 },
      { key: 'a:\uFFFD', envelope: envelope(1), expectedRevision: 0 },
      { key: 'never', envelope: null, expectedRevision: 0 },
    ]);
    expect(Object.keys(entries()).sort()).toEqual(['a:10', 'a:2', 'a:\u{1F600}', 'a:\uFFFD', 'a;']);
    // UTF-8 order puts U+FFFD before U+1F600, where UTF-16 would not.
    expect((await storage.loadPrefix('a:')).map((entry) => entry.key)).toEqual(['a:10', 'a:2', 'a:\uFFFD', 'a:\u{1F600}']);
    expect(await storage.loadPrefix('a;')).toEqual([{ key: 'a;', envelope: envelope(1) }]);
    expect(await storage.loadPrefix('a.')).toEqual([]);
  });

  it.each<[string, ScopedWrite, string]>([
    ['a stale save', { key: 'a', envelope: envelope(3), expectedRevision: 2 }, STATE_CHANGED_TEXT],
    ['a stale deletion', { key: 'a', envelope: null, expectedRevision: 2 }, STATE_CHANGED_TEXT],
    ['a key created meanwhile', { key: 'a', envelope: envelope(1), expectedRevision: 0 }, STATE_CREATED_TEXT],
    ['a revision that is not expected + 1', { key: 'c', envelope: envelope(2), expectedRevision: 0 }, INVALID_REVISION_TEXT],
    ['an empty key', { key: '', envelope: envelope(1), expectedRevision: 0 }, STATE_LIMIT_TEXT],
    ['a key over 2000 bytes', { key: 'é'.repeat(1001), envelope: null, expectedRevision: 0 }, STATE_LIMIT_TEXT],
    ['a key written twice', { key: 'b', envelope: null, expectedRevision: 1 }, KEY_REPEATED_TEXT],
  ])('refuses a batch with %s and stores nothing of it', async (_, bad, text) => {
    const before = entries();
    // The valid write comes first, so a refusal found late must leave it unwritten.
    await expect(storage.saveMany([{ key: 'b', envelope: envelope(1), expectedRevision: 0 }, bad])).rejects.toThrowError(text);
    expect(entries()).toEqual(before);
  });

  it('refuses more writes than the native store takes', async () => {
    const writes = Array.from({ length: MAX_SCOPED_WRITES + 1 }, (_, index) => ({ key: `k${index}`, envelope: null, expectedRevision: 0 }));
    await expect(storage.saveMany(writes)).rejects.toThrowError(STATE_LIMIT_TEXT);
  });

  it('puts back what it wrote when the store fills up midway', async () => {
    const setItem = Storage.prototype.setItem;
    let writes = 0;
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key, value) {
      writes += 1;
      if (writes === 2) throw new DOMException('full', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
    try {
      await expect(
        storage.saveMany([
          { key: 'a', envelope: envelope(2), expectedRevision: 1 },
          { key: 'b', envelope: envelope(1), expectedRevision: 0 },
        ]),
      ).rejects.toThrowError('full');
    } finally {
      spy.mockRestore();
    }
    expect(entries()).toEqual({ a: '{"revision":1,"data":{}}' });
  });

  it('puts back a refused batch last write first, so the store never goes over its quota', async () => {
    // A store of a fixed number of characters, keys included, like a browser's.
    const items = new Map<string, string>();
    const used = () => [...items].reduce((total, [key, value]) => total + key.length + value.length, 0);
    let quota = Number.POSITIVE_INFINITY;
    const quotaStorage = {
      get length() {
        return items.size;
      },
      key: (index: number) => [...items.keys()][index] ?? null,
      getItem: (key: string) => items.get(key) ?? null,
      setItem(key: string, value: string) {
        const grown = used() - (items.has(key) ? key.length + items.get(key)!.length : 0) + key.length + value.length;
        if (grown > quota) throw new DOMException('full', 'QuotaExceededError');
        items.set(key, value);
      },
      removeItem: (key: string) => void items.delete(key),
      clear: () => items.clear(),
    };
    vi.stubGlobal('localStorage', quotaStorage);
    try {
      await storage.save('a', envelope(1, { fill: 'x'.repeat(400) }), 0);
      await storage.save('b', envelope(1), 0);
      const before = new Map(items);
      quota = used() + 50;
      // `a` shrinks and makes room for `b` to grow; `c` does not fit. Putting `a` back before `b`
      // would need both large at once.
      await expect(
        storage.saveMany([
          { key: 'a', envelope: envelope(2), expectedRevision: 1 },
          { key: 'b', envelope: envelope(2, { fill: 'y'.repeat(380) }), expectedRevision: 1 },
          { key: 'c', envelope: envelope(1, { fill: 'z'.repeat(200) }), expectedRevision: 0 },
        ]),
      ).rejects.toThrowError('full');
      expect(items).toEqual(before);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
