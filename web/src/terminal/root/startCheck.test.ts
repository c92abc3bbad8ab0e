import { describe, expect, it, vi } from 'vitest';
import { createOperatorLock, derivePinDigest, lockedForClose, OPERATOR_LOCK_KEY, WRONG_PIN_TEXT, type OperatorLockDocument } from '../../operatorLock';
import { fakeContext, quickCrypto, testOwner } from '../../operatorLock/testing';
import { MemoryScopedStorage } from '../../service/testing';
import { DISK_FULL_TEXT, SAVE_REFUSED_TEXT, STORAGE_CHECK_KEY, STORE_BUSY_TEXT } from '../saving';
import { NativeRefusal } from '../../shell';
import { createStartCheck, runStartCheck, START_CHECK_BLOCK_TEXT, START_CHECK_FAILED_TEXT, type StartCheckView } from './startCheck';

const PIN = '246810';
const SALT = '0123456789abcdef0123456789abcdef';
const DEVICE_CONTEXT = { device: { documentId: 'device-1' } };

async function lockDocument(withProfile: boolean, active = false): Promise<OperatorLockDocument> {
  const owner = testOwner();
  const profiles = withProfile ? [{ owner, salt: SALT, digest: await derivePinDigest(PIN, SALT, quickCrypto), attempts: 0, blockedUntil: 0 }] : [];
  return { version: 1, profiles, active: active ? { owner, phase: 'ready' } : null };
}

async function startCheckHarness(options: { configured?: boolean; document?: OperatorLockDocument; unsentOrder?: boolean } = {}) {
  const storage = new MemoryScopedStorage();
  if (options.document) storage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 1, data: options.document }));
  // Only a live workspace holding an unsent terminal order offers a resume action.
  const context = fakeContext();
  if (!options.unsentOrder) delete (context.value as { resume?: unknown }).resume;
  const lock = createOperatorLock({ storage, context: context.read, crypto: quickCrypto });
  const status = vi.fn(async () => ({ configured: options.configured ?? true, installationId: null }));
  const deviceContext = vi.fn(async () => DEVICE_CONTEXT);
  const enterWorkspace = vi.fn(async (_context: unknown) => undefined);
  const check = createStartCheck({ device: { status, context: deviceContext }, enterWorkspace, lock, lockContext: context.read, storage });
  return { check, lock, context, status, deviceContext, enterWorkspace, storage };
}

describe('the start check', () => {
  it('answers false without asking for a context when no identity is stored', async () => {
    const { check, deviceContext, enterWorkspace } = await startCheckHarness({ configured: false });
    await expect(check()).resolves.toBe(false);
    expect(deviceContext).not.toHaveBeenCalled();
    expect(enterWorkspace).not.toHaveBeenCalled();
  });

  it('hands the fetched context to the workspace switch and answers true', async () => {
    const { check, enterWorkspace } = await startCheckHarness({ document: await lockDocument(false) });
    await expect(check()).resolves.toBe(true);
    expect(enterWorkspace).toHaveBeenCalledWith(DEVICE_CONTEXT);
  });

  it('saves its record again at every check of a paired terminal, and only there', async () => {
    const { check, storage } = await startCheckHarness();
    await check();
    await check();
    expect(JSON.parse(storage.texts.get(STORAGE_CHECK_KEY)!)).toEqual({ revision: 2, data: {} });
    const unpaired = await startCheckHarness({ configured: false });
    await unpaired.check();
    expect(unpaired.storage.saves).toBe(0);
  });

  it('stops with the native text before entering anything when nothing can be saved (a full disk); a retry goes on', async () => {
    const { check, storage, deviceContext, enterWorkspace, context } = await startCheckHarness({ document: await lockDocument(true) });
    const save = vi.spyOn(storage, 'save').mockRejectedValueOnce(DISK_FULL_TEXT);
    await expect(check()).rejects.toBe(DISK_FULL_TEXT);
    expect(deviceContext).not.toHaveBeenCalled();
    expect(enterWorkspace).not.toHaveBeenCalled();
    expect(context.start).not.toHaveBeenCalled();
    save.mockRestore();
    await expect(check()).resolves.toBe(true);
    expect(context.start).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'the start, a PIN stored, terminal mode off (closed from the settings)', profile: true, before: 'nothing', held: true },
    { name: 'the start, no PIN stored', profile: false, before: 'nothing', held: false },
    { name: 'a later check (staff at the settings), a PIN stored', profile: true, before: 'a check', held: false },
    { name: 'a later check, a PIN stored, left with it in this run', profile: true, before: 'a leave with the PIN', held: false },
  ])('$name, cannot save: held for staff $held', async ({ profile, before, held }) => {
    const { check, lock, storage, context } = await startCheckHarness({ document: await lockDocument(profile) });
    if (before === 'a check') {
      // The session was not there: the start stopped at the settings.
      context.value.available = false;
      await check();
      context.value.available = true;
      expect(lock.store.getState().active).toBe(false);
    }
    if (before === 'a leave with the PIN') {
      await check();
      await lock.unlock(PIN);
    }
    const save = vi.spyOn(storage, 'save').mockRejectedValue(DISK_FULL_TEXT);
    await expect(check()).rejects.toBe(DISK_FULL_TEXT);
    expect(lock.store.getState()).toMatchObject({ active: held, heldAtStart: held });
    expect(lockedForClose(lock.store.getState())).toBe(held);
    save.mockRestore();
  });

  it('a held start ends when a check passes, which enters terminal mode as any start', async () => {
    const { check, lock, storage, context } = await startCheckHarness({ document: await lockDocument(true) });
    const save = vi.spyOn(storage, 'save').mockRejectedValueOnce(DISK_FULL_TEXT);
    await expect(check()).rejects.toBe(DISK_FULL_TEXT);
    expect(context.start).not.toHaveBeenCalled();
    save.mockRestore();
    await expect(check()).resolves.toBe(true);
    expect(context.start).toHaveBeenCalledTimes(1);
    expect(lock.store.getState()).toMatchObject({ active: true, heldAtStart: false, phase: 'ready' });
  });

  it('a held start opens only with a stored PIN; a wrong one counts against every profile', async () => {
    const { check, lock, storage } = await startCheckHarness({ document: await lockDocument(true) });
    const save = vi.spyOn(storage, 'save').mockImplementation(async (key, envelope, revision) => {
      if (key === STORAGE_CHECK_KEY) throw DISK_FULL_TEXT;
      return MemoryScopedStorage.prototype.save.call(storage, key, envelope, revision);
    });
    await expect(check()).rejects.toBe(DISK_FULL_TEXT);
    await expect(lock.unlock('135790')).rejects.toThrow(WRONG_PIN_TEXT);
    const stored = () => JSON.parse(storage.texts.get(OPERATOR_LOCK_KEY)!).data as OperatorLockDocument;
    expect(stored().profiles.map((profile) => profile.attempts)).toEqual([1]);
    expect(lock.store.getState()).toMatchObject({ active: true, heldAtStart: true });
    await lock.unlock(PIN);
    expect(stored().profiles.map((profile) => profile.attempts)).toEqual([0]);
    expect(lock.store.getState()).toMatchObject({ active: false, heldAtStart: false, leftWithPin: true });
    expect(stored().active).toBeNull();
    save.mockRestore();
  });

  it('shares a running check: one status request for every caller, a new run once it settled', async () => {
    const { check, status } = await startCheckHarness();
    const first = check();
    const second = check();
    expect(second).toBe(first);
    await Promise.all([first, second]);
    expect(status).toHaveBeenCalledTimes(1);
    await check();
    expect(status).toHaveBeenCalledTimes(2);
  });

  it('forgets a failed run, so the retry asks again', async () => {
    const { check, enterWorkspace, status } = await startCheckHarness();
    enterWorkspace.mockRejectedValueOnce(new Error('El espacio guardado no corresponde a este Orvix. Los pedidos se conservaron.'));
    await expect(check()).rejects.toThrow('El espacio guardado no corresponde a este Orvix.');
    await expect(check()).resolves.toBe(true);
    expect(status).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: 'a PIN and an unsent terminal order: resumes without the PIN', profile: true, unsentOrder: true, resumed: 1, started: 0, active: true },
    { name: 'a PIN and no such order: enters terminal mode', profile: true, unsentOrder: false, resumed: 0, started: 1, active: true },
    { name: 'no PIN: stops at the settings', profile: false, unsentOrder: true, resumed: 0, started: 0, active: false },
  ])('at start-up, $name', async ({ profile, unsentOrder, resumed, started, active }) => {
    const { check, lock, context } = await startCheckHarness({ document: await lockDocument(profile), unsentOrder });
    await expect(check()).resolves.toBe(true);
    expect(context.resume).toHaveBeenCalledTimes(resumed);
    expect(context.start).toHaveBeenCalledTimes(started);
    expect(lock.store.getState()).toMatchObject({ active, phase: active ? 'ready' : null });
  });

  it('leaves terminal mode that is already on as it is', async () => {
    const { check, context } = await startCheckHarness({ document: await lockDocument(true, true), unsentOrder: true });
    await expect(check()).resolves.toBe(true);
    expect(context.resume).not.toHaveBeenCalled();
    expect(context.start).not.toHaveBeenCalled();
  });

  it('after a leave with the PIN, a later check in the same run (a new pairing) stays at the settings', async () => {
    const { check, lock, context } = await startCheckHarness({ document: await lockDocument(true) });
    await expect(check()).resolves.toBe(true);
    expect(lock.store.getState().active).toBe(true);
    await lock.unlock(PIN);
    expect(lock.store.getState()).toMatchObject({ active: false, leftWithPin: true });
    context.start.mockClear();
    await expect(check()).resolves.toBe(true);
    expect(context.start).not.toHaveBeenCalled();
    expect(lock.store.getState().active).toBe(false);
    // The operator may still open it by hand.
    await lock.enter();
    expect(lock.store.getState().active).toBe(true);
  });

  it('fails with the lock when entering terminal mode fails', async () => {
    const { check, context } = await startCheckHarness({ document: await lockDocument(true) });
    context.start.mockImplementationOnce(async () => {
      context.value.available = false;
    });
    await expect(check()).rejects.toThrow('La caja o la sesión cambió. Accede como operador para continuar.');
  });

  it('fails with the lock load text when the lock document is unreadable', async () => {
    const broken = new MemoryScopedStorage();
    broken.texts.set(OPERATOR_LOCK_KEY, '{"revision":1,"data":{"version":2}}');
    const context = fakeContext();
    const brokenLock = createOperatorLock({ storage: broken, context: context.read, crypto: quickCrypto });
    const brokenCheck = createStartCheck({
      device: { status: async () => ({ configured: true, installationId: null }), context: async () => DEVICE_CONTEXT },
      enterWorkspace: async () => undefined,
      lock: brokenLock,
      lockContext: context.read,
      storage: broken,
    });
    await expect(brokenCheck()).rejects.toThrow('No se pudo leer el acceso del operador. Los datos se conservaron. Vuelve a intentar.');
  });
});

function recordingView(mounted = true) {
  const calls: string[] = [];
  const view: StartCheckView & { mountedNow: boolean } = {
    mountedNow: mounted,
    mounted: () => view.mountedNow,
    begin: () => calls.push('begin'),
    paired: (paired) => calls.push(`paired ${paired}`),
    failed: (message) => calls.push(`failed ${message}`),
    settled: () => calls.push('settled'),
  };
  return { view, calls };
}

describe('the root start-check runner', () => {
  it('shows the result and settles', async () => {
    const { view, calls } = recordingView();
    const block = vi.fn();
    await runStartCheck({ check: async () => true, block }, view);
    expect(calls).toEqual(['begin', 'paired true', 'settled']);
    expect(block).not.toHaveBeenCalled();
  });

  it.each([
    { failure: new Error('Vincula este Orvix desde Zelto.'), shown: 'Vincula este Orvix desde Zelto.' },
    { failure: 'No se pudo leer la respuesta de Orvix. Consulta el mismo pedido.', shown: 'No se pudo leer la respuesta de Orvix. Consulta el mismo pedido.' },
    { failure: new Error(''), shown: START_CHECK_FAILED_TEXT },
    // The store's refusals as the native store gives them: staff read the reason in their words.
    { failure: new NativeRefusal(DISK_FULL_TEXT, 'diskFull'), shown: DISK_FULL_TEXT },
    { failure: new NativeRefusal('disk I/O error', 'storage'), shown: SAVE_REFUSED_TEXT },
    { failure: new NativeRefusal('database is locked', 'busy'), shown: STORE_BUSY_TEXT },
  ])('a failure blocks the service writes and shows "$shown"', async ({ failure, shown }) => {
    const { view, calls } = recordingView();
    const block = vi.fn();
    await runStartCheck({ check: () => Promise.reject(failure), block }, view);
    expect(block).toHaveBeenCalledWith(START_CHECK_BLOCK_TEXT);
    expect(calls).toEqual(['begin', `failed ${shown}`, 'settled']);
  });

  it('writes nothing once the screen is gone, but still blocks a failed terminal', async () => {
    const { view, calls } = recordingView();
    const block = vi.fn();
    let fail!: (error: Error) => void;
    const running = runStartCheck({ check: () => new Promise((_resolve, reject) => (fail = reject)), block }, view);
    view.mountedNow = false;
    fail(new Error('Vincula este Orvix desde Zelto.'));
    await running;
    expect(calls).toEqual(['begin']);
    expect(block).toHaveBeenCalledWith(START_CHECK_BLOCK_TEXT);
  });
});
