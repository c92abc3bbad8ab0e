// The customer turn's own changes of a live workspace (the next order after a result, the finish of a
// recovery) through the real gateway, repository and native store: every read and write they make is
// the page's own work, so staff's PIN exit never waits on one that hangs; a person's change still counts.
// Likewise the catalogue refresh between customers never refuses staff opening terminal mode, nor holds
// the window's close, which still waits for a person's save.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newOrder, parseRecord, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../domain';
import { LiveGateway } from '../gateway';
import { ORVIX_RECOVERIES_KEY_PREFIX } from '../gateway/recovery/recoveryStore';
import { recoveryRecord } from '../gateway/recovery/testing';
import {
  createOperatorLock,
  derivePinDigest,
  operatorLock,
  OPERATOR_LOCK_KEY,
  STAFF_WAIT_MS,
  WAIT_FOR_OPERATION_TEXT,
  WAIT_FOR_ORDER_TEXT,
  type OperatorLock,
} from '../operatorLock';
import { fakeContext, quickCrypto, testOwner } from '../operatorLock/testing';
import { ScopedStorage } from '../persistence';
import { LiveWorkspaceRepository, ServiceEndpoints } from '../service';
import { OUTBOX_ROWS_PREFIX } from '../service/outboxRows';
import { MemoryScopedStorage, pairedClient, ScriptedTransport } from '../service/testing';
import { decideClose, WAIT_FOR_SAVE_TEXT } from '../terminal/mode/useCloseGuard';
import { installFakeWindow, type FakeWindow } from '../terminal/mode/testing';
import { appModeStore, operationGuard, uiStore } from '../shell';
import { memoryScopedState } from '../shell/testing';
import { Workspace } from '../workspace';
import { createLiveWorkspaceAdapter } from './liveWorkspaceAdapter';

const PIN = '246810';
const SALT = '0123456789abcdef0123456789abcdef';

type Call = { command: string; args: Record<string, unknown> };
const reads = (prefix: string) => ({ command, args }: Call) =>
  (command === 'load_scoped_state' && String(args.key).startsWith(prefix)) ||
  (command === 'load_scoped_states' && String(args.prefix).startsWith(prefix));
const HANGS = {
  'its journal check, reading the kept records': reads(ORVIX_RECOVERIES_KEY_PREFIX),
  'its journal check, reading the outbox': reads(OUTBOX_ROWS_PREFIX),
  'its save': ({ command }: Call) => command === 'save_scoped_states',
};
type Hang = keyof typeof HANGS;

let win: FakeWindow;
/** Lets the calls that hang answer; each test's store and scope are its own. */
let answerHung: (() => void)[];
let hangs: ((call: Call) => boolean) | null;
let tenant = 0;

beforeEach(() => {
  answerHung = [];
  hangs = null;
  const native = memoryScopedState(new Map());
  win = installFakeWindow({
    commands: (command, args) => {
      if (!hangs?.({ command, args })) return native(command, args);
      return new Promise((resolve) => answerHung.push(() => resolve(native(command, args))));
    },
  });
});

afterEach(async () => {
  for (const answer of answerHung) answer();
  hangs = null;
  vi.useRealTimers();
  await vi.waitFor(() => expect(operationGuard.store.getState()).toMatchObject({ active: 0, background: 0 }));
  win.shell.remove();
});

/**
 * A paired terminal's live workspace standing between customers on no terminal order, and a lock in
 * terminal mode (or, `lockActive` false, ready to enter it); the service's calls count in the page's guard.
 */
async function terminal({ lockActive = true, transport = new ScriptedTransport() } = {}) {
  const { client } = pairedClient(transport, operationGuard);
  // A scope of its own: the page keeps one outbox per scope.
  tenant += 1;
  client.store.setState((state) => ({ scope: { ...state.scope!, tenantId: `tenant-${tenant}` } }));
  const storage = new ScopedStorage();
  const gateway = new LiveGateway(client, storage);
  const scope = gateway.offlineScope();
  const orderScope = { branchId: scope.branchId, branchName: 'Centro', registerId: scope.registerId, registerName: 'Caja 1' };
  const initial = (): WorkspaceSnapshot =>
    parseRecord(workspaceSnapshotSchema, {
      version: 1,
      mode: 'live',
      revision: 1,
      orvixDeviceDocumentId: 'orvix-1',
      orvixSession: { registerOrderId: null },
      currentOrder: newOrder(1, orderScope),
      nextOrderNumber: 2,
      heldOrders: [],
      sales: [],
      currentShift: null,
      closedShifts: [],
      actor: { id: scope.userId, name: 'Ana', role: 'supervisor' },
    });
  const workspace = new Workspace(new LiveWorkspaceRepository(scope, storage), initial, createLiveWorkspaceAdapter(gateway));
  await workspace.initialize();

  const owner = testOwner();
  const profile = { owner, salt: SALT, digest: await derivePinDigest(PIN, SALT, quickCrypto), attempts: 0, blockedUntil: 0 };
  const lockStorage = new MemoryScopedStorage();
  const active = lockActive ? { owner, phase: 'ready' } : null;
  lockStorage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 1, data: { version: 1, profiles: [profile], active } }));
  const lock = createOperatorLock({ storage: lockStorage, context: fakeContext().read, crypto: quickCrypto });
  await lock.initialize();
  return { workspace, gateway, lock };
}

/** Staff's PIN exit while `change` hangs where `hang` says: its answer and how long (faked) it took. */
async function exitBeside(change: () => Promise<unknown>, hang: Hang, lock: OperatorLock) {
  vi.useFakeTimers();
  hangs = HANGS[hang];
  const changing = change().catch(() => {});
  await vi.waitFor(() => expect(answerHung).toHaveLength(1));
  const started = Date.now();
  let waited: number | null = null;
  const exit = lock.unlock(PIN).then(
    () => 'ok',
    (error: Error) => error.message,
  );
  void exit.finally(() => (waited = Date.now() - started));
  await vi.advanceTimersByTimeAsync(STAFF_WAIT_MS + 100);
  const result = await exit;
  answerHung.shift()!();
  hangs = null;
  await changing;
  return { result, waited };
}

describe("staff's PIN exit beside a live workspace's change that hangs", () => {
  it.each([
    ...(Object.keys(HANGS) as Hang[]).map((hang) => ['the next order', hang, 'ok', 0] as const),
    ['a person starting terminal mode', 'its journal check, reading the kept records', WAIT_FOR_ORDER_TEXT, STAFF_WAIT_MS],
    ['a person starting terminal mode', 'its save', WAIT_FOR_ORDER_TEXT, STAFF_WAIT_MS],
  ] as const)('%s hanging in %s: %s after %d ms', async (who, hang, result, waited) => {
    const { workspace, lock } = await terminal();
    const change = who === 'the next order' ? () => workspace.ensureOrvixOrder() : () => workspace.startOrvix();
    const exit = await exitBeside(change, hang, lock);
    expect(exit.result).toBe(result);
    expect(exit.waited).toBeGreaterThanOrEqual(waited);
    expect(exit.waited).toBeLessThan(waited + STAFF_WAIT_MS / 2);
    expect(lock.store.getState().active).toBe(result !== 'ok');
    expect(workspace.store.getState().snapshot!.currentOrder.orvix).toBeDefined();
  });

  it("leaves at once while the recovery's finish hangs in its save", async () => {
    const { workspace, gateway, lock } = await terminal();
    const order = await workspace.startOrvix();
    await gateway.recoveryStore(gateway.offlineScope()).save(recoveryRecord({ localOrderId: order.id }));
    const exit = await exitBeside(() => workspace.finishOrvixRecovery(order.id), 'its save', lock);
    expect(exit).toEqual({ result: 'ok', waited: 0 });
    expect(workspace.store.getState().snapshot!.currentOrder.id).not.toBe(order.id);
  });
});

const products = `GET ${ServiceEndpoints.products}`;
const refreshes = {
  "the page's own refresh": (workspace: Workspace) => workspace.refreshLive('background'),
  "a person's refresh": (workspace: Workspace) => workspace.refreshLive(),
};

const empty = { status: 200, body: { data: [], meta: {} } };

/** A terminal out of terminal mode whose refresh by `who` now hangs in `hang`; answers how to let it end. */
async function refreshHanging(who: keyof typeof refreshes, hang: 'its products read' | 'its save') {
  const transport = new ScriptedTransport();
  const stack = await terminal({ lockActive: false, transport });
  transport.answer(`GET ${ServiceEndpoints.categories}`, empty);
  if (hang === 'its products read') {
    transport.answer(products, () => new Promise((resolve) => answerHung.push(() => resolve(empty))));
  } else {
    transport.answer(products, empty);
    hangs = HANGS['its save'];
  }
  const refreshing = refreshes[who](stack.workspace).catch(() => {});
  await vi.waitFor(() => expect(answerHung).toHaveLength(1));
  const answer = async () => {
    answerHung.shift()!();
    hangs = null;
    await refreshing;
  };
  return { ...stack, answer };
}

/**
 * What staff meet while a refresh hangs: opening terminal mode, and the window's close out of it. The page's
 * own work holds neither; a person's holds both.
 */
const REFRESH_HANGS = [
  ["the page's own refresh", 'its products read', 'ok', 'closes'],
  ["the page's own refresh", 'its save', 'ok', 'closes'],
  ["a person's refresh", 'its products read', WAIT_FOR_OPERATION_TEXT, WAIT_FOR_SAVE_TEXT],
  ["a person's refresh", 'its save', WAIT_FOR_OPERATION_TEXT, WAIT_FOR_SAVE_TEXT],
] as const;

describe("staff opening terminal mode beside the catalogue refresh that hangs", () => {
  it.each([
    ["the page's own refresh", 'ok', 0],
    ["a person's refresh", WAIT_FOR_ORDER_TEXT, STAFF_WAIT_MS],
  ] as const)("staff's PIN exit while %s hangs in its save: %s after %d ms", async (who, result, waited) => {
    const transport = new ScriptedTransport();
    transport.answer(`GET ${ServiceEndpoints.categories}`, empty).answer(products, empty);
    const { workspace, lock } = await terminal({ transport });
    const exit = await exitBeside(() => refreshes[who](workspace), 'its save', lock);
    expect(exit.result).toBe(result);
    expect(exit.waited).toBeGreaterThanOrEqual(waited);
    expect(exit.waited).toBeLessThan(waited + STAFF_WAIT_MS / 2);
  });

  it.each(REFRESH_HANGS.map(([who, hang, entry]) => [who, hang, entry] as const))('%s hanging in %s: %s', async (who, hang, result) => {
    const { lock, answer } = await refreshHanging(who, hang);
    const entry = await lock.enter().then(
      () => 'ok',
      (error: Error) => error.message,
    );
    expect(entry).toBe(result);
    expect(lock.store.getState().active).toBe(result === 'ok');
    await answer();
  });
});

describe("staff closing the window beside the catalogue refresh that hangs", () => {
  const lockBefore = operatorLock.store.getState();
  afterEach(() => {
    operatorLock.store.setState(lockBefore, true);
    appModeStore.setState({ activeWorkspace: null });
  });

  it.each(REFRESH_HANGS.map(([who, hang, , close]) => [who, hang, close] as const))('%s hanging in %s: %s', async (who, hang, outcome) => {
    const { workspace, answer } = await refreshHanging(who, hang);
    // Out of terminal mode, with the page's lock read: nothing but a save can hold the window.
    operatorLock.store.setState({ initialized: true, active: false, pending: false });
    appModeStore.setState({ activeWorkspace: workspace });
    uiStore.setState({ toast: null });
    await decideClose();
    expect(uiStore.getState().toast).toBe(outcome === 'closes' ? null : outcome);
    expect(win.destroyed).toBe(outcome === 'closes');
    await answer();
  });
});
