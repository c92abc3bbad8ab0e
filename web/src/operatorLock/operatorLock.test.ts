import { afterEach, describe, expect, it, vi } from 'vitest';
import { STATE_CHANGED_TEXT } from '../persistence';
import { OrvixDeviceClient } from '../service/orvixDeviceClient';
import { MemoryScopedStorage } from '../service/testing';
import { MAINTENANCE_HELD_TEXT, OPERATION_RUNNING_TEXT, operationGuard, type Release } from '../shell';
import { PIN_BLOCK_MS } from './attempts';
import { OPERATOR_LOCK_KEY, PROFILE_LIMIT_TEXT, type OperatorLockDocument, type OperatorPinProfile } from './document';
import {
  ASSISTANCE_CONTEXT_TEXT,
  ASSISTANCE_REQUIRED_TEXT,
  AUTHORISED_SESSION_TEXT,
  CONNECTED_ACCOUNT_TEXT,
  createOperatorLock,
  ENTRY_INTERRUPTED_TEXT,
  lockedForClose,
  LEAVE_BEFORE_PIN_CHANGE_TEXT,
  LOAD_FAILED_TEXT,
  NOT_ACTIVE_TEXT,
  OPERATION_FAILED_TEXT,
  PIN_BLOCKED_TEXT,
  PREPARE_BEFORE_ENTER_TEXT,
  REGISTER_OR_SESSION_CHANGED_TEXT,
  REQUEST_ASSISTANCE_AGAIN_TEXT,
  RESUME_CHANGED_TEXT,
  VERIFY_BEFORE_RESUME_TEXT,
  WAIT_FOR_OPERATION_TEXT,
  WAIT_FOR_ORDER_TEXT,
  WRONG_PIN_TEXT,
  STAFF_WAIT_MS,
  type OperatorLock,
} from './operatorLock';
import { ownerKey, type OperatorLockOwner } from './owner';
import { derivePinDigest, PIN_RULE_TEXT, type PinCrypto } from './pinDerivation';
import { fakeContext, quickCrypto, testOwner, type FakeContext } from './testing';
import { SCREEN_WAIT } from '../testWaits';

const DISK_FULL = 'El disco de este equipo está lleno.';

const PIN = '246810';
const OTHER_PIN = '1357913579';
const SALT = '0123456789abcdef0123456789abcdef';
const START = Date.UTC(2026, 0, 10, 12);

async function profile(owner: OperatorLockOwner = testOwner(), overrides: Partial<OperatorPinProfile> = {}): Promise<OperatorPinProfile> {
  return { owner, salt: SALT, digest: await derivePinDigest(PIN, SALT, quickCrypto), attempts: 0, blockedUntil: 0, ...overrides };
}

interface Harness {
  lock: OperatorLock;
  storage: MemoryScopedStorage;
  context: FakeContext;
  clock: { now: number };
  /** The stored document. */
  stored(): OperatorLockDocument;
  storedProfile(owner?: OperatorLockOwner): OperatorPinProfile | undefined;
}

function harness(document?: OperatorLockDocument, crypto: PinCrypto = quickCrypto): Harness {
  const storage = new MemoryScopedStorage();
  if (document) storage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 3, data: document }));
  const context = fakeContext();
  const clock = { now: START };
  const lock = createOperatorLock({ storage, context: context.read, crypto, clock: () => clock.now });
  const stored = () => JSON.parse(storage.texts.get(OPERATOR_LOCK_KEY)!).data as OperatorLockDocument;
  const storedProfile = (owner = testOwner()) => stored().profiles.find((each) => ownerKey(each.owner) === ownerKey(owner));
  return { lock, storage, context, clock, stored, storedProfile };
}

/** A lock with terminal mode on for the test owner, in phase `ready`. */
async function activeHarness(overrides: Partial<OperatorPinProfile> = {}, crypto?: PinCrypto): Promise<Harness> {
  const owner = testOwner();
  const loaded = harness({ version: 1, profiles: [await profile(owner, overrides)], active: { owner, phase: 'ready' } }, crypto);
  await loaded.lock.initialize();
  return loaded;
}

const OTHER_OWNER = testOwner({ register: 'register-2', actor: '8' });

/** Two stored profiles (the second with OTHER_PIN) and terminal mode off, held after a failed start. */
async function heldHarness(second: Partial<OperatorPinProfile> = {}): Promise<Harness> {
  const otherDigest = await derivePinDigest(OTHER_PIN, SALT, quickCrypto);
  const profiles = [await profile(), await profile(OTHER_OWNER, { digest: otherDigest, ...second })];
  const loaded = harness({ version: 1, profiles, active: null });
  await loaded.lock.holdAtStart();
  expect(loaded.lock.store.getState()).toMatchObject({ active: true, heldAtStart: true });
  return loaded;
}

const outcome = (work: Promise<void>) => work.then(() => 'ok', (error: Error) => error.message);

let held: Release[] = [];
afterEach(() => {
  for (const release of held) release();
  held = [];
});

describe('PIN attempts and blocking', () => {
  type Step = [advanceMs: number, pin: string, result: string, attempts: number, blockedFor: number | null];
  const scenarios: [string, Step[]][] = [
    [
      'five failures block for a minute; a failure after the block blocks again; a right PIN opens',
      [
        [0, '000000', WRONG_PIN_TEXT, 1, null],
        [0, '000000', WRONG_PIN_TEXT, 2, null],
        [0, '000000', WRONG_PIN_TEXT, 3, null],
        [0, '000000', WRONG_PIN_TEXT, 4, null],
        [0, '000000', WRONG_PIN_TEXT, 5, PIN_BLOCK_MS],
        [PIN_BLOCK_MS - 1, PIN, PIN_BLOCKED_TEXT, 5, 1],
        [1, '000000', WRONG_PIN_TEXT, 5, PIN_BLOCK_MS],
        [PIN_BLOCK_MS, PIN, 'ok', 0, null],
      ],
    ],
    [
      'a right PIN after four failures resets the counter',
      [
        [0, '000000', WRONG_PIN_TEXT, 1, null],
        [0, '12ab', WRONG_PIN_TEXT, 2, null],
        [0, '', WRONG_PIN_TEXT, 3, null],
        [0, '0000000000000', WRONG_PIN_TEXT, 4, null],
        [0, PIN, 'ok', 0, null],
      ],
    ],
  ];

  it.each(scenarios)('%s', async (_name, steps) => {
    const { lock, clock, storedProfile } = await activeHarness();
    for (const [advanceMs, pin, result, attempts, blockedFor] of steps) {
      clock.now += advanceMs;
      expect(await outcome(lock.unlock(pin))).toBe(result);
      expect(lock.store.getState().error).toBe(result === 'ok' ? null : result);
      const stored = storedProfile()!;
      expect(stored.attempts).toBe(attempts);
      expect(stored.blockedUntil).toBe(blockedFor === null ? 0 : clock.now + blockedFor);
    }
    expect(lock.store.getState().active).toBe(false);
  });

  it.each([
    ['blocked up to one block ahead', PIN_BLOCK_MS, PIN_BLOCKED_TEXT],
    ['a block ending further ahead than one block counts as expired', PIN_BLOCK_MS + 1, 'ok'],
    ['a block that ran out', 0, 'ok'],
  ])('%s', async (_name, ahead, result) => {
    const { lock, storedProfile } = await activeHarness({ attempts: 5, blockedUntil: START + ahead });
    expect(await outcome(lock.unlock(PIN))).toBe(result);
    if (result !== 'ok') expect(storedProfile()).toMatchObject({ attempts: 5, blockedUntil: START + ahead });
  });

  it('keeps the attempt counted when the check never finishes', async () => {
    const failing: PinCrypto = { ...quickCrypto, pbkdf2Sha256: () => Promise.reject(new Error('')) };
    const { lock, storedProfile } = await activeHarness({}, failing);
    expect(await outcome(lock.unlock(PIN))).toBe(OPERATION_FAILED_TEXT);
    expect(storedProfile()!.attempts).toBe(1);
  });
});

describe('exclusive runs', () => {
  it('refuse at once while the operation guard counts an operation a person asked for', async () => {
    const { lock, storedProfile } = harness({ version: 1, profiles: [await profile()], active: null });
    held.push(operationGuard.begin());
    expect(await outcome(lock.configurePin(OTHER_PIN, PIN))).toBe(WAIT_FOR_OPERATION_TEXT);
    expect(lock.store.getState()).toMatchObject({ error: WAIT_FOR_OPERATION_TEXT, pending: false });
    expect(storedProfile()!.attempts).toBe(0);
  });

  // A save in flight that a person asked for (a customer's change, a charge) ends within moments: staff
  // wait for it a while after the PIN, then are told to wait; the page's own work never counts.
  const staffActions = {
    exit: { run: (lock: OperatorLock) => lock.unlock(PIN), refusal: WAIT_FOR_ORDER_TEXT },
    assist: {
      run: (lock: OperatorLock) => {
        lock.requestAssistance('order-1');
        return lock.authorizeAssistance(PIN, 'order-1');
      },
      refusal: WAIT_FOR_OPERATION_TEXT,
    },
  } as const;
  const besideWork = [
    ['a save a person asked for that ends within the wait', 'asked', STAFF_WAIT_MS - 100, true],
    ['a save a person asked for that does not end', 'asked', null, false],
    ["the page's own work that does not end", 'background', null, true],
  ] as const;
  it.each((['exit', 'assist'] as const).flatMap((action) => besideWork.map((row) => [action, ...row] as const)))(
    'the PIN %s beside %s',
    async (action, _name, kind, endsAfter, succeeds) => {
      vi.useFakeTimers();
      try {
        const { lock, context, storedProfile } = await activeHarness({ attempts: 2 });
        const release = operationGuard.begin(kind);
        held.push(release);
        if (endsAfter !== null) setTimeout(release, endsAfter);
        const done = outcome(staffActions[action].run(lock));
        await vi.advanceTimersByTimeAsync(STAFF_WAIT_MS + 100);
        expect(await done).toBe(succeeds ? 'ok' : staffActions[action].refusal);
        expect(storedProfile()!.attempts).toBe(0);
        if (action === 'exit') {
          expect(lock.store.getState().active).toBe(!succeeds);
          expect(context.exit).toHaveBeenCalledTimes(succeeds ? 1 : 0);
        } else {
          expect(lock.store.getState().assistanceOrderId).toBe(succeeds ? 'order-1' : null);
        }
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('refuse a second lock operation and hold one guard slot while one runs', async () => {
    let finish: (() => void) | null = null;
    const slow: PinCrypto = {
      ...quickCrypto,
      pbkdf2Sha256: (...args) => new Promise((done) => (finish = () => done(quickCrypto.pbkdf2Sha256(...args)))),
    };
    const { lock } = await activeHarness({}, slow);
    const first = lock.unlock(PIN);
    await vi.waitFor(() => expect(lock.store.getState().pending).toBe(true), SCREEN_WAIT);
    expect(operationGuard.store.getState().active).toBe(1);
    expect(await outcome(lock.configurePin(OTHER_PIN, PIN))).toBe(WAIT_FOR_OPERATION_TEXT);
    await vi.waitFor(() => expect(finish).not.toBeNull(), SCREEN_WAIT);
    finish!();
    await first;
    expect(lock.store.getState()).toMatchObject({ pending: false, active: false });
    expect(operationGuard.store.getState().active).toBe(0);
  });

  // The record sweep and the drain run between customers, at any moment: as the operation starts, or
  // while the PIN is derived (the moment a sweep set going by a workspace's load reaches).
  it.each([
    ['before it', 'before'],
    ['while it derives the PIN', 'midway'],
  ] as const)("go on beside the page's own work begun %s, which an update still waits for", async (_, moment) => {
    let derived: (() => void) | null = null;
    const slow: PinCrypto = {
      ...quickCrypto,
      pbkdf2Sha256: (...args) => new Promise((done) => (derived = () => done(quickCrypto.pbkdf2Sha256(...args)))),
    };
    const { lock, storedProfile } = harness(undefined, slow);
    if (moment === 'before') held.push(operationGuard.begin('background'));
    const configured = lock.configurePin(PIN);
    await vi.waitFor(() => expect(derived).not.toBeNull(), SCREEN_WAIT);
    if (moment === 'midway') held.push(operationGuard.begin('background'));
    derived!();
    expect(await outcome(configured)).toBe('ok');
    expect(storedProfile()).toMatchObject({ owner: testOwner(), attempts: 0 });
    expect(() => operationGuard.acquireMaintenance()).toThrow(OPERATION_RUNNING_TEXT);
  });

  // The paired terminal checks its pairing every minute by fetching the device context, which waits for the
  // service: an operator at the PIN dialog meanwhile leaves, unless a person asked for that fetch.
  it.each([
    ["the re-verification's", 'background', 'ok'],
    ['an asked', undefined, WAIT_FOR_ORDER_TEXT],
  ] as const)('%s fetch of the device context lets the PIN leave: %s', async (_name, kind, result) => {
    const { lock } = await activeHarness();
    let answer: (reply: unknown) => void = () => {};
    const device = new OrvixDeviceClient({
      isNativeApp: () => true,
      invoke: (_command, _args, asked) => operationGuard.run(() => new Promise((done) => (answer = done)), asked),
    });
    const fetching = device.context(kind).catch(() => {});
    try {
      await vi.waitFor(() => expect(operationGuard.store.getState().active).toBe(1), SCREEN_WAIT);
      expect(await outcome(lock.unlock(PIN))).toBe(result);
    } finally {
      answer({ status: 503, body: '' });
      await fetching;
    }
    expect(operationGuard.store.getState().active).toBe(0);
  });

  it("fail with the guard's own text while an update is being prepared", async () => {
    const { lock } = await activeHarness();
    held.push(operationGuard.acquireMaintenance());
    expect(await outcome(lock.unlock(PIN))).toBe(MAINTENANCE_HELD_TEXT);
    expect(lock.store.getState().error).toBe(MAINTENANCE_HELD_TEXT);
  });

  // The workspace's own leave queues behind whatever runs in it: a change of the page's own whose service call
  // hangs until its time-out keeps it for that long, never staff.
  it("leave within the wait while the workspace's own leave queues behind a call that hangs", async () => {
    vi.useFakeTimers();
    try {
      const { lock, context, stored } = await activeHarness();
      context.exit.mockImplementation(() => new Promise<void>(() => {}));
      const exit = outcome(lock.unlock(PIN));
      await vi.advanceTimersByTimeAsync(STAFF_WAIT_MS);
      expect(lock.store.getState()).toMatchObject({ active: false, pending: false });
      expect(await exit).toBe('ok');
      expect(context.exit).toHaveBeenCalledTimes(1);
      expect(stored().active).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuse to leave while the workspace is busy once the PIN is accepted, with the counter reset', async () => {
    const { lock, context, storedProfile } = await activeHarness({ attempts: 3 });
    context.prepare.mockImplementation(async () => {});
    context.value.busy = true;
    expect(await outcome(lock.unlock(PIN))).toBe(WAIT_FOR_ORDER_TEXT);
    expect(storedProfile()!.attempts).toBe(0);
    expect(lock.store.getState().active).toBe(true);
    expect(context.exit).not.toHaveBeenCalled();
  });

  it("let a right PIN leave though another writer's revision refuses its save, then read what that one stored", async () => {
    const { lock, storage, stored } = await activeHarness();
    const other: OperatorLockDocument = { ...stored(), active: null };
    storage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 4, data: other }));
    expect(await outcome(lock.unlock(PIN))).toBe('ok');
    expect(lock.store.getState()).toMatchObject({ initialized: true, active: false, error: null });
    expect(await outcome(lock.unlock(PIN))).toBe(NOT_ACTIVE_TEXT);
    await lock.enter();
    expect(JSON.parse(storage.texts.get(OPERATOR_LOCK_KEY)!).revision).toBe(6);
  });

  it('leave a refused save of another operation unloaded, then read again what the other writer stored', async () => {
    const { lock, storage, stored } = harness({ version: 1, profiles: [await profile()], active: null });
    await lock.initialize();
    storage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 4, data: { ...stored(), profiles: [] } }));
    expect(await outcome(lock.enter())).toBe(STATE_CHANGED_TEXT);
    expect(lock.store.getState()).toMatchObject({ initialized: false, error: STATE_CHANGED_TEXT });
    await lock.initialize();
    expect(lock.store.getState()).toMatchObject({ initialized: true, active: false, configuredOwners: [] });
  });
});

describe('loading', () => {
  it.each([
    ['an active owner without a profile', async () => ({ version: 1, profiles: [], active: { owner: testOwner(), phase: 'ready' } })],
    ['two profiles of one owner', async () => ({ version: 1, profiles: [await profile(), await profile()], active: null })],
    ['a member the document does not have', async () => ({ version: 1, profiles: [], active: null, extra: true })],
    ['an owner text too long', async () => ({ version: 1, profiles: [await profile(testOwner({ actor: 'a'.repeat(161) }))], active: null })],
  ])('refuses %s and leaves it stored', async (_name, make) => {
    const data = await make();
    const { lock, storage } = harness(data as OperatorLockDocument);
    const before = storage.texts.get(OPERATOR_LOCK_KEY);
    await expect(lock.initialize()).rejects.toThrow(LOAD_FAILED_TEXT);
    expect(lock.store.getState()).toMatchObject({ initialized: false, error: LOAD_FAILED_TEXT });
    expect(await outcome(lock.configurePin(PIN))).toBe(LOAD_FAILED_TEXT);
    expect(storage.texts.get(OPERATOR_LOCK_KEY)).toBe(before);
  });

  it('shares one load and reads a missing key as the empty document', async () => {
    const { lock, storage } = harness();
    let loads = 0;
    const load = storage.load.bind(storage);
    storage.load = async (key) => {
      loads += 1;
      return load(key);
    };
    await Promise.all([lock.initialize(), lock.initialize()]);
    await lock.initialize();
    expect(loads).toBe(1);
    expect(lock.store.getState()).toMatchObject({ initialized: true, active: false, configuredOwners: [] });
  });
});

describe('configurePin', () => {
  it('stores a new profile, then changes it only with the current PIN', async () => {
    const { lock, stored, storedProfile } = harness();
    await lock.configurePin(PIN);
    const first = storedProfile()!;
    expect(first).toMatchObject({ owner: testOwner(), attempts: 0, blockedUntil: 0 });
    expect(first.digest).toBe(await derivePinDigest(PIN, first.salt, quickCrypto));
    expect(lock.store.getState().configuredOwners).toEqual([ownerKey(testOwner())]);

    expect(await outcome(lock.configurePin(OTHER_PIN, '111111'))).toBe(WRONG_PIN_TEXT);
    expect(storedProfile()).toEqual({ ...first, attempts: 1 });

    await lock.configurePin(OTHER_PIN, PIN);
    const second = storedProfile()!;
    expect(second.salt).not.toBe(first.salt);
    expect(second.digest).toBe(await derivePinDigest(OTHER_PIN, second.salt, quickCrypto));
    expect(second.attempts).toBe(0);
    expect(stored().profiles).toHaveLength(1);
  });

  it.each([
    ['an owner in local mode', { owner: testOwner({ mode: 'local', tenant: 'local' }) }, CONNECTED_ACCOUNT_TEXT],
    ['no owner', { owner: null }, AUTHORISED_SESSION_TEXT],
    ['a context not available', { available: false }, AUTHORISED_SESSION_TEXT],
    ['a role that may not configure', { canConfigure: false }, AUTHORISED_SESSION_TEXT],
    ['a busy workspace', { busy: true }, AUTHORISED_SESSION_TEXT],
  ])('refuses %s', async (_name, change, text) => {
    const { lock, context, storage } = harness();
    Object.assign(context.value, change);
    expect(await outcome(lock.configurePin(PIN))).toBe(text);
    expect(storage.saves).toBe(0);
  });

  it.each(['12345', '1234567890123', '12 3456'])('refuses the PIN %j', async (pin) => {
    const { lock } = harness();
    expect(await outcome(lock.configurePin(pin))).toBe(PIN_RULE_TEXT);
  });

  it('refuses while terminal mode is on', async () => {
    const { lock } = await activeHarness();
    expect(await outcome(lock.configurePin(OTHER_PIN, PIN))).toBe(LEAVE_BEFORE_PIN_CHANGE_TEXT);
  });

  it('stores nothing when the register changed during the derivation', async () => {
    const context = fakeContext();
    const storage = new MemoryScopedStorage();
    const moving: PinCrypto = {
      ...quickCrypto,
      pbkdf2Sha256: (...args) => {
        context.value.owner = testOwner({ register: 'register-2' });
        return quickCrypto.pbkdf2Sha256(...args);
      },
    };
    const lock = createOperatorLock({ storage, context: context.read, crypto: moving });
    expect(await outcome(lock.configurePin(PIN))).toBe(REGISTER_OR_SESSION_CHANGED_TEXT);
    expect(storage.saves).toBe(0);
  });

  it('keeps separate PINs and counters for two owners and refuses a profile beyond the limit', async () => {
    const owners = Array.from({ length: 100 }, (_, i) => testOwner({ register: `register-${i + 1}` }));
    const profiles = await Promise.all(owners.map((owner) => profile(owner)));
    const { lock, context, storedProfile } = harness({ version: 1, profiles, active: null });
    context.value.owner = owners[1]!;
    expect(await outcome(lock.configurePin(OTHER_PIN, '000000'))).toBe(WRONG_PIN_TEXT);
    expect(storedProfile(owners[1])!.attempts).toBe(1);
    expect(storedProfile(owners[0])!.attempts).toBe(0);

    context.value.owner = owners[0]!;
    await lock.configurePin(OTHER_PIN, PIN);
    expect(storedProfile(owners[1])!.digest).toBe(profiles[1]!.digest);

    context.value.owner = testOwner({ register: 'register-101' });
    expect(await outcome(lock.configurePin(PIN))).toBe(PROFILE_LIMIT_TEXT);
    expect(lock.configured(context.value.owner)).toBe(false);
  });
});

describe('entering and resuming terminal mode', () => {
  it('enters through prepare and start, entering then ready', async () => {
    const { lock, context, stored } = harness({ version: 1, profiles: [await profile()], active: null });
    const phases: (string | undefined)[] = [];
    context.start.mockImplementation(async () => {
      phases.push(stored().active?.phase);
    });
    await lock.initialize();
    expect(lock.canEnter()).toBe(true);
    await lock.enter();
    expect(context.prepare).toHaveBeenCalledBefore(context.start);
    expect(phases).toEqual(['entering']);
    expect(stored().active).toEqual({ owner: testOwner(), phase: 'ready' });
    expect(lock.store.getState()).toMatchObject({ active: true, phase: 'ready', owner: testOwner() });
    expect(lock.currentOwnerMatches()).toBe(true);
  });

  it('refuses to enter without a PIN or in local mode', async () => {
    const { lock, context } = harness();
    expect(await outcome(lock.enter())).toBe(PREPARE_BEFORE_ENTER_TEXT);
    context.value.owner = testOwner({ mode: 'local', tenant: 'local' });
    expect(await outcome(lock.enter())).toBe(CONNECTED_ACCOUNT_TEXT);
    expect(context.prepare).not.toHaveBeenCalled();
  });

  it('stays in phase entering when the session changes during the start', async () => {
    const { lock, context, stored } = harness({ version: 1, profiles: [await profile()], active: null });
    context.start.mockImplementation(async () => {
      context.value.available = false;
    });
    expect(await outcome(lock.enter())).toBe(ENTRY_INTERRUPTED_TEXT);
    expect(stored().active).toEqual({ owner: testOwner(), phase: 'entering' });
    expect(lock.store.getState().phase).toBe('entering');
  });

  it('resumes a pending live order without a PIN', async () => {
    const { lock, context, stored } = harness({ version: 1, profiles: [await profile()], active: null });
    lock.requestUnlock();
    await lock.resume();
    expect(context.resume).toHaveBeenCalledOnce();
    expect(stored().active).toEqual({ owner: testOwner(), phase: 'ready' });
    expect(lock.store.getState()).toMatchObject({ unlockRequired: false, assistanceRequest: null });
  });

  it.each([
    ['outside live mode', { owner: testOwner({ mode: 'demo', tenant: 'demo' }) }],
    ['without the resume action', { resume: undefined }],
    ['without an order', { orderId: undefined }],
  ])('refuses to resume %s', async (_name, change) => {
    const { lock, context } = harness({ version: 1, profiles: [await profile(testOwner()), await profile(testOwner({ mode: 'demo', tenant: 'demo' }))], active: null });
    Object.assign(context.value, change);
    expect(await outcome(lock.resume())).toBe(VERIFY_BEFORE_RESUME_TEXT);
  });

  it('refuses to go on when the order changes during the resume', async () => {
    const { lock, context } = harness({ version: 1, profiles: [await profile()], active: null });
    context.resume.mockImplementation(async () => {
      context.value.orderId = 'order-2';
    });
    expect(await outcome(lock.resume())).toBe(RESUME_CHANGED_TEXT);
  });
});

describe('leaving terminal mode', () => {
  it.each([
    ['runs the exit action for the active owner', {}, true],
    ['runs it in local mode that can exit', { available: false, canExit: true }, true],
    ['leaves the workspace as it is for another owner', { owner: testOwner({ actor: '8' }) }, false],
    ['leaves the workspace as it is when it is not available', { available: false }, false],
  ])('%s', async (_name, change, exits) => {
    const { lock, context, stored } = await activeHarness();
    Object.assign(context.value, change);
    lock.requestUnlock();
    await lock.unlock(PIN);
    expect(context.exit).toHaveBeenCalledTimes(exits ? 1 : 0);
    expect(stored().active).toBeNull();
    expect(lock.store.getState()).toMatchObject({ active: false, unlockRequired: false, owner: null, phase: null });
  });

  it('leaves an interrupted entry with the PIN', async () => {
    const owner = testOwner();
    const { lock, stored } = harness({ version: 1, profiles: [await profile(owner)], active: { owner, phase: 'entering' } });
    await lock.unlock(PIN);
    expect(stored().active).toBeNull();
  });
});

describe('a store that refuses every save (a full disk)', () => {
  /** Refuses every save of the harness's store while `full`. */
  function fill({ storage }: Harness): { full: boolean } {
    const disk = { full: true };
    const save = storage.save.bind(storage);
    storage.save = async (key, envelope, revision) => {
      if (disk.full) throw new Error(DISK_FULL);
      return save(key, envelope, revision);
    };
    return disk;
  }

  it.each([
    ['terminal mode', () => activeHarness(), 1],
    ['a held start', () => heldHarness(), 0],
  ] as const)('%s: a right PIN leaves for this run and lets the window close; a later start reads what was stored', async (_name, make, exits) => {
    const loaded = await make();
    const { lock, storage, context } = loaded;
    fill(loaded);
    const before = storage.texts.get(OPERATOR_LOCK_KEY);
    expect(await outcome(lock.unlock('000000'))).toBe(WRONG_PIN_TEXT);
    expect(await outcome(lock.unlock(PIN))).toBe('ok');
    expect(lock.store.getState()).toMatchObject({ active: false, heldAtStart: false, leftWithPin: true, error: null });
    expect(lockedForClose(lock.store.getState())).toBe(false);
    expect(context.exit).toHaveBeenCalledTimes(exits);
    expect(storage.texts.get(OPERATOR_LOCK_KEY)).toBe(before);
    const later = createOperatorLock({ storage, context: context.read, crypto: quickCrypto });
    await later.initialize();
    expect(later.store.getState().active).toBe(exits === 1);
  });

  it('counts wrong PINs in memory from the stored count and blocks at the fifth', async () => {
    const loaded = await activeHarness({ attempts: 3 });
    const { lock, clock, storedProfile } = loaded;
    fill(loaded);
    expect(await outcome(lock.unlock('000000'))).toBe(WRONG_PIN_TEXT);
    expect(await outcome(lock.unlock('000000'))).toBe(WRONG_PIN_TEXT);
    expect(await outcome(lock.unlock(PIN))).toBe(PIN_BLOCKED_TEXT);
    expect(storedProfile()).toMatchObject({ attempts: 3, blockedUntil: 0 });
    clock.now += PIN_BLOCK_MS;
    expect(await outcome(lock.unlock(PIN))).toBe('ok');
  });

  it('keeps what it held over a read of the store, and the next save that works stores it', async () => {
    const loaded = await activeHarness();
    const { lock, context, stored, storedProfile } = loaded;
    const disk = fill(loaded);
    expect(await outcome(lock.unlock('000000'))).toBe(WRONG_PIN_TEXT);
    await lock.initialize();
    expect(await outcome(lock.unlock(PIN))).toBe('ok');
    expect(await outcome(lock.configurePin(OTHER_PIN, '000000'))).toBe(WRONG_PIN_TEXT);
    await lock.initialize();
    expect(lock.store.getState()).toMatchObject({ active: false, initialized: true });
    disk.full = false;
    expect(await outcome(lock.configurePin(OTHER_PIN, '000000'))).toBe(WRONG_PIN_TEXT);
    expect(stored().active).toBeNull();
    expect(storedProfile()!.attempts).toBe(2);
  });
});

describe('assistance', () => {
  it('goes from requested to authorised for one order, and is void once the order changes', async () => {
    const { lock, context } = await activeHarness();
    lock.requestAssistance('order-1');
    expect(lock.store.getState()).toMatchObject({ unlockRequired: true, assistanceRequest: 'order-1' });
    expect(() => lock.assertAssistance('order-1')).toThrow(ASSISTANCE_REQUIRED_TEXT);

    expect(await outcome(lock.authorizeAssistance('000000', 'order-1'))).toBe(WRONG_PIN_TEXT);
    expect(lock.store.getState()).toMatchObject({ assistanceRequest: 'order-1', assistanceOrderId: null });

    await lock.authorizeAssistance(PIN, 'order-1');
    expect(lock.store.getState()).toMatchObject({ unlockRequired: false, assistanceRequest: null, assistanceOrderId: 'order-1', active: true });
    lock.assertAssistance('order-1');
    lock.revokeStaleAssistance();
    expect(lock.store.getState().assistanceOrderId).toBe('order-1');

    context.value.orderId = 'order-2';
    expect(() => lock.assertAssistance('order-1')).toThrow(ASSISTANCE_CONTEXT_TEXT);
    lock.revokeStaleAssistance();
    expect(lock.store.getState().assistanceOrderId).toBeNull();
    context.value.orderId = 'order-1';
    expect(() => lock.assertAssistance('order-1')).toThrow(ASSISTANCE_REQUIRED_TEXT);
  });

  it('is void after a workspace switch of the same owner', async () => {
    const { lock, context } = await activeHarness();
    lock.requestAssistance('order-1');
    await lock.authorizeAssistance(PIN, 'order-1');
    context.value.generation = 2;
    expect(() => lock.assertAssistance('order-1')).toThrow(ASSISTANCE_REQUIRED_TEXT);
    lock.revokeStaleAssistance();
    expect(lock.store.getState().assistanceOrderId).toBeNull();
  });

  it('drops a request that no longer holds, or that another request replaced', async () => {
    const { lock, context } = await activeHarness();
    lock.requestAssistance('order-1');
    lock.requestUnlock();
    expect(await outcome(lock.authorizeAssistance(PIN, 'order-1'))).toBe(REQUEST_ASSISTANCE_AGAIN_TEXT);

    lock.requestAssistance('order-1');
    context.value.owner = testOwner({ actor: '8' });
    lock.revokeStaleAssistance();
    expect(lock.store.getState()).toMatchObject({ assistanceRequest: null, unlockRequired: false });
    expect(() => lock.requestAssistance('order-1')).toThrow(ASSISTANCE_CONTEXT_TEXT);
  });

  it.each([
    ['terminal mode off', null],
    ['an interrupted entry', 'entering'],
  ] as const)('is refused with %s', async (_name, phase) => {
    const owner = testOwner();
    const { lock } = harness({ version: 1, profiles: [await profile(owner)], active: phase ? { owner, phase } : null });
    await lock.initialize();
    expect(() => lock.requestAssistance('order-1')).toThrow(ASSISTANCE_CONTEXT_TEXT);
  });

  it('ends when terminal mode is left', async () => {
    const { lock } = await activeHarness();
    lock.requestAssistance('order-1');
    await lock.authorizeAssistance(PIN, 'order-1');
    await lock.unlock(PIN);
    expect(lock.store.getState().assistanceOrderId).toBeNull();
  });
});

describe('a start held for staff', () => {
  it.each([
    { name: 'the first profile\'s PIN', pin: PIN, result: 'ok', attempts: [0, 0] },
    { name: 'the second profile\'s PIN', pin: OTHER_PIN, result: 'ok', attempts: [0, 0] },
    { name: 'a PIN of no profile', pin: '999999', result: WRONG_PIN_TEXT, attempts: [1, 1] },
  ])('$name: $result, attempts then $attempts', async ({ pin, result, attempts }) => {
    const { lock, stored } = await heldHarness();
    await expect(outcome(lock.unlock(pin))).resolves.toBe(result);
    expect(stored().profiles.map((each) => each.attempts)).toEqual(attempts);
    expect(lock.store.getState().active).toBe(result !== 'ok');
    expect(stored().active).toBeNull();
  });

  it('a blocked profile neither counts nor opens; with every profile blocked the PIN waits', async () => {
    const { lock, stored, clock } = await heldHarness({ attempts: 5, blockedUntil: START + PIN_BLOCK_MS });
    await expect(outcome(lock.unlock(OTHER_PIN))).resolves.toBe(WRONG_PIN_TEXT);
    expect(stored().profiles.map((each) => each.attempts)).toEqual([1, 5]);
    for (let attempt = 1; attempt < 5; attempt += 1) await outcome(lock.unlock('999999'));
    await expect(outcome(lock.unlock(PIN))).resolves.toBe(PIN_BLOCKED_TEXT);
    clock.now += PIN_BLOCK_MS + 1;
    await expect(outcome(lock.unlock(OTHER_PIN))).resolves.toBe('ok');
  });
});
