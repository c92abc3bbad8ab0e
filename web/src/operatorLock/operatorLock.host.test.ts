// The operator lock over the real scoped store: page code through the shell bridge to the headless
// host's `load_scoped_state` and `save_scoped_state`.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ScopedStorage } from '../persistence';
import { installTestHost, requireTestHost } from '../shell/testHost';
import { OPERATOR_LOCK_KEY, type OperatorLockDocument } from './document';
import { createOperatorLock, NOT_ACTIVE_TEXT, WRONG_PIN_TEXT, type OperatorLock } from './operatorLock';
import { ownerKey } from './owner';
import { fakeContext, testOwner, type FakeContext } from './testing';

const IDENTIFIER = 'com.quolvane.orvix';
const PIN = '24681012';

/** A lock as the page builds it: the real storage and Web Crypto, with a context the test controls. */
function pageLock(context: FakeContext = fakeContext()): OperatorLock {
  return createOperatorLock({ storage: new ScopedStorage(), context: context.read });
}

const outcome = (work: Promise<void>) => work.then(() => 'ok', (error: Error) => error.message);

// Each test starts the native host: the limit only guards against a hang, never the machine's load.
describe('the operator lock in the native scoped store', { timeout: 60_000 }, () => {
  let dataHome = '';
  let host: { stop(): Promise<void> } | undefined;
  const start = () => (host = installTestHost(IDENTIFIER, dataHome));

  // Without the host every test fails with the reason: a skipped suite would let a lost suite pass unseen.
  beforeEach(() => {
    requireTestHost();
    dataHome = mkdtempSync(join(tmpdir(), 'orvix-lock-'));
    start();
  });

  afterEach(async () => {
    await host?.stop();
    host = undefined;
    rmSync(dataHome, { recursive: true, force: true });
  });

  it('keeps terminal mode, the PIN and the counted attempts across a restart of the host', async () => {
    const lock = pageLock();
    await lock.configurePin(PIN);
    await lock.enter();
    expect(await outcome(lock.unlock('000000'))).toBe(WRONG_PIN_TEXT);

    await host!.stop();
    start();
    const restarted = pageLock();
    await restarted.initialize();
    expect(restarted.store.getState()).toMatchObject({
      initialized: true,
      active: true,
      phase: 'ready',
      owner: testOwner(),
      configuredOwners: [ownerKey(testOwner())],
    });
    const stored = await new ScopedStorage().load<OperatorLockDocument>(OPERATOR_LOCK_KEY);
    expect(stored!.data.profiles[0]).toMatchObject({ attempts: 1, blockedUntil: 0 });

    await restarted.unlock(PIN);
    expect(restarted.store.getState().active).toBe(false);
    expect((await new ScopedStorage().load<OperatorLockDocument>(OPERATOR_LOCK_KEY))!.data).toMatchObject({
      active: null,
      profiles: [{ attempts: 0 }],
    });
  });

  it("leaves with a right PIN though the other window's revision refuses its save, then reads what that one stored", async () => {
    const lock = pageLock();
    await lock.configurePin(PIN);
    await lock.enter();
    const storage = new ScopedStorage();
    const current = (await storage.load<OperatorLockDocument>(OPERATOR_LOCK_KEY))!;
    const other = { revision: current.revision + 1, data: { ...current.data, active: null } };
    await storage.save(OPERATOR_LOCK_KEY, other, current.revision);

    expect(await outcome(lock.unlock(PIN))).toBe('ok');
    expect(lock.store.getState()).toMatchObject({ initialized: true, active: false, error: null });
    expect(await storage.load(OPERATOR_LOCK_KEY)).toEqual(other);

    await lock.initialize();
    expect(lock.store.getState()).toMatchObject({ initialized: true, active: false, error: null });
    expect(await outcome(lock.unlock(PIN))).toBe(NOT_ACTIVE_TEXT);
    await lock.enter();
    expect((await storage.load(OPERATOR_LOCK_KEY))!.revision).toBe(other.revision + 2);
  });
});
