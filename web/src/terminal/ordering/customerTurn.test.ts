import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { currentOrderTotals, type WorkspaceSnapshot } from '../../domain';
import { computeLockContext, createOperatorLock, derivePinDigest, OPERATOR_LOCK_KEY, STAFF_WAIT_MS, type LockContextSources } from '../../operatorLock';
import { quickCrypto } from '../../operatorLock/testing';
import { counterStatusKey, type DeliveryOwnerScope } from '../../printing';
import { DEFAULT_SERVICE_TIMEOUT_MS } from '../../service/transport';
import { MemoryScopedStorage } from '../../service/testing';
import { appModeStore, operationGuard } from '../../shell';
import type { WorkspaceState } from '../../workspace';
import { demoSnapshot, Workspace } from '../../workspace';
import { demoProducts } from '../../workspace/demoSnapshot';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { createStaffReview, resumeAfterStart, ticketNote, ticketReviewKey, type CheckoutCompletion } from '../checkout';
import {
  createCustomerTurn,
  OWED_TICKET_RETRY_MS,
  TURN_RETRY_MS,
  type CustomerTurn,
  type TurnServices,
  type TurnState,
  type TurnWorkspace,
} from './customerTurn';
import { RESULT_RETURN_MS } from './idleClock';
import { resultStatusKey } from './orderingServices';

const SCOPE: DeliveryOwnerScope = { mode: 'live', tenantId: 'tenant-doc', branchId: 'b1', registerId: 'r1' };
const FULL_DISK = 'No queda espacio en el disco.';
const RECONNECT = 'Reconecta Quolvane antes de utilizar Orvix.';
const ORDER_BUSY = 'El pedido tiene una operación en curso. Espera a que termine.';
const PIN = '246810';
const SALT = '0123456789abcdef0123456789abcdef';
/** The page's lock context over the active demo workspace; a demo needs no service session. */
const lockSources: LockContextSources = {
  appMode: appModeStore,
  service: { store: { getState: () => ({ status: 'disconnected' }) }, isOrvixDevice: false } as unknown as LockContextSources['service'],
  closeModal: () => {},
};

type Refused = 'leave' | 'next order' | 'scope';

/**
 * A turn over a workspace and services that write down every step they store, in order; each kind in
 * `refused` fails once (the scope: while the session gives none, at the result and at the leave).
 */
function turnWith(result: CheckoutCompletion | null, refused: Refused[] = [], changed: Partial<TurnServices> = {}) {
  const snapshot: WorkspaceSnapshot = { ...demoSnapshot(), orvixSession: { registerOrderId: null } };
  const stored: string[] = [];
  const refuse = new Set(refused);
  const once = (kind: Refused, text: string) => {
    if (!refuse.has(kind)) return;
    if (kind !== 'scope') refuse.delete(kind);
    throw new Error(text);
  };
  // Each next order waits until the test lets it be made, when `nextHeld`.
  const next = { held: null as Promise<void> | null };
  const workspace: TurnWorkspace = {
    store: createStore<WorkspaceState>()(() => ({ snapshot, pending: 0, ready: true, error: null })),
    ensureOrvixOrder: async () => {
      await next.held;
      once('next order', RECONNECT);
      stored.push('next order');
      return snapshot.currentOrder;
    },
    finishOrvixRecovery: async () => {
      stored.push('recovery finished');
      return snapshot.currentOrder;
    },
  } as unknown as TurnWorkspace;
  const services: TurnServices = {
    now: () => Date.now(),
    resumeAfterStart: async () => null,
    deliverResult: async () => void stored.push('ticket'),
    resultScope: () => {
      once('scope', RECONNECT);
      return SCOPE;
    },
    ticketOwed: async () => true,
    resultLeft: async (completion, scope) => {
      if (completion.kind !== 'paid') return;
      if (scope === undefined) once('scope', RECONNECT);
      once('leave', FULL_DISK);
      stored.push('leave');
    },
    ...changed,
  };
  const turn = createCustomerTurn(workspace, services, () => true);
  const seen: TurnState[] = [];
  turn.store.subscribe((state) => seen.push(state));
  if (result !== null) turn.show(result);
  return { turn, workspace, stored, refuse, seen, next, step: () => ({ step: turn.store.getState().step, refusal: turn.store.getState().refusal }) };
}

const paid = (): CheckoutCompletion => {
  const order = demoSnapshot().currentOrder;
  return { kind: 'paid', sale: { id: 'sale-1', mode: 'live', order } } as unknown as CheckoutCompletion;
};

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a customer leaving their result', () => {
  it.each([
    { refused: [] as Refused[], first: { step: 'ordering', refusal: null }, storedFirst: ['leave', 'next order'] },
    { refused: ['leave'] as Refused[], first: { step: 'leaving', refusal: FULL_DISK }, storedFirst: [] },
    { refused: ['scope'] as Refused[], first: { step: 'leaving', refusal: RECONNECT }, storedFirst: [] },
    { refused: ['next order'] as Refused[], first: { step: 'next', refusal: RECONNECT }, storedFirst: ['leave'] },
    { refused: ['leave', 'next order'] as Refused[], first: { step: 'leaving', refusal: FULL_DISK }, storedFirst: [] },
  ])('refused at $refused: stops there for staff, asks again, and stores the leave before the next order', async ({ refused, first, storedFirst }) => {
    const { turn, stored, refuse, step } = turnWith(paid(), refused);
    await turn.leave();
    expect(step()).toEqual(first);
    expect(stored).toEqual(storedFirst);
    // The session gives its scope again; each retry goes one step further until the next order is made.
    refuse.delete('scope');
    for (let retry = 0; retry < refused.length; retry += 1) await vi.advanceTimersByTimeAsync(TURN_RETRY_MS);
    expect(step()).toEqual({ step: 'ordering', refusal: null });
    expect(stored).toEqual(['leave', 'next order']);
  });

  it('shows the result until its leave is stored, and never tries its owed ticket from the press on', async () => {
    const { turn, stored, seen } = turnWith(paid(), ['leave']);
    const detach = turn.attach();
    await turn.leave();
    await vi.advanceTimersByTimeAsync(TURN_RETRY_MS);
    detach();
    expect(seen.map(({ step, result }) => [step, result !== null])).toEqual([
      ['result', true],
      ['leaving', true],
      ['leaving', true],
      ['next', true],
      ['ordering', false],
    ]);
    expect(stored).toEqual(['leave', 'next order']);
  });

  it('finishes a cancelled order\'s result with its own order, and a second press does nothing', async () => {
    const { turn, workspace, stored } = turnWith(null);
    const record = { localOrderId: workspace.store.getState().snapshot!.currentOrder.id };
    turn.show({ kind: 'recovery', record } as unknown as CheckoutCompletion);
    await Promise.all([turn.leave(), turn.leave()]);
    expect(stored).toEqual(['recovery finished']);
  });

  it('ends the result when staff leave terminal mode on it: its leave is stored, and nothing shows again when it opens', async () => {
    let looks = 0;
    const back = paid();
    const { turn, workspace, stored, step } = turnWith(null, [], {
      resumeAfterStart: async () => {
        looks += 1;
        return { completion: back, finishedAt: Date.now() };
      },
    });
    const inTerminalMode = workspace.store.getState().snapshot!;
    await turn.resume(() => true);
    expect(step()).toEqual({ step: 'result', refusal: null });
    workspace.store.setState({ snapshot: demoSnapshot() });
    await vi.advanceTimersByTimeAsync(0);
    expect(turn.store.getState()).toMatchObject({ step: 'ordering', result: null });
    workspace.store.setState({ snapshot: inTerminalMode });
    await turn.resume(() => true);
    await vi.advanceTimersByTimeAsync(TURN_RETRY_MS);
    expect(looks).toBe(1);
    expect(step()).toEqual({ step: 'ordering', refusal: null });
    expect(stored).toEqual(['leave']);
  });

  it('shows a restart\'s result though the next order is still being made, and keeps it once that order is made', async () => {
    const back = paid();
    const { turn, stored, next, step } = turnWith(null, [], { resumeAfterStart: async () => ({ completion: back, finishedAt: Date.now() }) });
    let made!: () => void;
    next.held = new Promise<void>((resolve) => (made = resolve));
    turn.needNextOrder();
    await turn.resume(() => true);
    made();
    await vi.advanceTimersByTimeAsync(0);
    expect(turn.store.getState().result).toBe(back);
    expect(step()).toEqual({ step: 'result', refusal: null });
    next.held = null;
    await turn.leave();
    expect(step()).toEqual({ step: 'ordering', refusal: null });
    // Shown again, its ticket is staff's to hand over: nothing prints on its own.
    expect(stored).toEqual(['next order', 'leave', 'next order']);
  });
});

/**
 * A demo terminal in terminal mode, in memory: its tickets' print-once states, a printer that may be
 * away, and staff's list. A ticket prints only while nothing claimed it and its customer did not leave it.
 */
async function terminal() {
  const snapshot = demoSnapshot();
  const repository = createMemoryRepository(snapshot);
  const workspace = new Workspace(repository, () => snapshot, null);
  await workspace.initialize();
  await workspace.startOrvix();
  appModeStore.setState({ mode: 'demo', entry: 'pos', switching: false, activeWorkspace: workspace });
  const claimed = new Set<string>();
  const left = new Set<string>();
  const printed: string[] = [];
  const printer = { away: false };
  const review = createStaffReview(new MemoryScopedStorage());
  // Every record here is known by its result's status key.
  const idOf = (completion: CheckoutCompletion) => resultStatusKey(completion) ?? '';
  const claim = (id: string) => ({ key: id, state: claimed.has(id) ? ('accepted' as const) : null });
  const services = {
    now: () => Date.now(),
    resumeAfterStart: (at: WorkspaceSnapshot) =>
      resumeAfterStart(
        at,
        { saleReceiptClaim: async (sale) => claim(sale.id), counterTicketClaim: async (_mode, order) => claim(counterStatusKey(order.id)) },
        review,
      ),
    deliverResult: async (completion: CheckoutCompletion) => {
      const id = idOf(completion);
      if (printer.away || claimed.has(id) || left.has(id)) return;
      claimed.add(id);
      printed.push(id);
    },
    resultScope: () => SCOPE,
    ticketOwed: async (completion: CheckoutCompletion) => !claimed.has(idOf(completion)) && !left.has(idOf(completion)),
    resultLeft: async (completion: CheckoutCompletion) => {
      const id = idOf(completion);
      left.add(id);
      const owed = ticketNote(completion, 'owed');
      if (!claimed.has(id) && owed) await review.note(ticketReviewKey(id), owed);
    },
  } as TurnServices;
  const state = () => workspace.store.getState().snapshot!;
  const listed = async () => (await review.open(state())).map(({ reason, orderNumber }) => [reason, orderNumber]);
  /** A customer pays for a latte: the sale, its ticket not yet delivered. */
  const paidSale = async (): Promise<CheckoutCompletion> => {
    const { id } = state().currentOrder;
    await workspace.addOrvixProduct(demoProducts()[0]!, id);
    const { lines, discount } = state().currentOrder;
    const sale = await workspace.complete(id, { method: 'cash', receivedCents: currentOrderTotals(lines, discount).totalCents });
    return { kind: 'paid', sale };
  };
  /** The turn of the page as a start makes it: a new one over the workspace. */
  const start = () => createCustomerTurn(workspace, services, () => appModeStore.getState().activeWorkspace === workspace);
  const view = (turn: CustomerTurn) => {
    const { step, result, refusal } = turn.store.getState();
    return { step, number: result?.kind === 'paid' ? result.sale.order.number : null, refusal };
  };
  return { workspace, repository, services, printer, printed, claimed, review, listed, paidSale, start, view, state };
}

afterEach(() => {
  appModeStore.setState({ activeWorkspace: null });
  vi.restoreAllMocks();
});

describe('a result shown again', () => {
  it('never shows again nor prints once staff left terminal mode over it: its ticket is listed for them', async () => {
    const { workspace, printer, printed, listed, paidSale, start, view } = await terminal();
    const turn = start();
    await turn.resume(() => true);
    const detach = turn.attach();
    printer.away = true;
    const paid = await paidSale();
    turn.show(paid);
    await vi.advanceTimersByTimeAsync(OWED_TICKET_RETRY_MS);
    // Staff leave with the PIN over the result, then open terminal mode again; the printer comes back.
    await workspace.exitOrvix();
    await workspace.startOrvix();
    printer.away = false;
    await turn.resume(() => true);
    await vi.advanceTimersByTimeAsync(OWED_TICKET_RETRY_MS * 3);
    detach();
    expect(view(turn)).toEqual({ step: 'ordering', number: null, refusal: null });
    expect(printed).toEqual([]);
    expect(await listed()).toEqual([['owed', String(paid.kind === 'paid' && paid.sale.order.number)]]);
  });

  it.each([
    { name: 'younger than its return', after: RESULT_RETURN_MS - 20_000, shown: true },
    { name: 'past its return', after: RESULT_RETURN_MS + 1, shown: false },
  ])('after a start whose leave was never stored, shows $name only while its customer may be there, and never prints', async ({ after, shown }) => {
    const { printed, listed, paidSale, start, view } = await terminal();
    const paid = await paidSale();
    const number = paid.kind === 'paid' ? paid.sale.order.number : null;
    // The leave was refused or the program ended before it was stored; the next start comes `after` later.
    vi.advanceTimersByTime(after);
    const turn = start();
    const detach = turn.attach();
    await turn.resume(() => true);
    await vi.advanceTimersByTimeAsync(OWED_TICKET_RETRY_MS * 2);
    detach();
    expect(view(turn)).toEqual(shown ? { step: 'result', number, refusal: null } : { step: 'ordering', number: null, refusal: null });
    expect(printed).toEqual([]);
    expect(await listed()).toEqual([['owed', String(number)]]);
    if (shown) expect(turn.store.getState().finishedAt).toBe(Date.parse(paid.kind === 'paid' ? paid.sale.createdAt : ''));
  });

  it('asks a start\'s look that failed again until it answers, and lists what it found', async () => {
    const { services, listed, paidSale, start } = await terminal();
    const paid = await paidSale();
    const look = services.resumeAfterStart;
    let refusals = 2;
    services.resumeAfterStart = async (snapshot) => {
      if (refusals > 0) {
        refusals -= 1;
        throw new Error(FULL_DISK);
      }
      return look(snapshot);
    };
    const turn = start();
    const resumed = turn.resume(() => true);
    await vi.advanceTimersByTimeAsync(0);
    expect(await listed()).toEqual([]);
    await vi.advanceTimersByTimeAsync(TURN_RETRY_MS * 2);
    await resumed;
    expect(await listed()).toEqual([['owed', String(paid.kind === 'paid' && paid.sale.order.number)]]);
    expect(turn.store.getState().step).toBe('result');
  });
});

describe("a turn's retry", () => {
  it('stops once staff leave terminal mode: it never turns terminal mode on again nor parks their order', async () => {
    const { workspace, paidSale, start, view, state } = await terminal();
    const turn = start();
    turn.show(await paidSale());
    const ensure = vi.spyOn(workspace, 'ensureOrvixOrder');
    ensure.mockRejectedValueOnce(new Error(RECONNECT));
    // The leave is stored, then the next order is refused: staff see why.
    await turn.leave();
    expect(view(turn)).toMatchObject({ step: 'next', refusal: RECONNECT });
    await workspace.exitOrvix();
    const register = state().currentOrder.id;
    await vi.advanceTimersByTimeAsync(TURN_RETRY_MS * 3);
    expect(state().orvixSession).toBeUndefined();
    expect(state().currentOrder.id).toBe(register);
    expect(view(turn)).toEqual({ step: 'ordering', number: null, refusal: null });
  });

  it('stops once the order it names is no longer current: a cancelled order\'s result left across a new terminal mode', async () => {
    const { workspace, start, view, state } = await terminal();
    const turn = start();
    const { id } = state().currentOrder;
    // The service refuses the recovery's lock once; the demo finishes it as a cancel of that order.
    let refused = false;
    const finish = vi.spyOn(workspace, 'finishOrvixRecovery').mockImplementation(async (orderId) => {
      if (!refused) {
        refused = true;
        throw new Error(ORDER_BUSY);
      }
      return workspace.cancelOrvixOrder(orderId);
    });
    turn.show({ kind: 'recovery', record: { localOrderId: id, outcome: 'canceledPos', orderNumber: '7' } } as unknown as CheckoutCompletion);
    await turn.leave();
    expect(view(turn)).toMatchObject({ step: 'next', refusal: ORDER_BUSY });
    await workspace.exitOrvix();
    await workspace.startOrvix();
    await vi.advanceTimersByTimeAsync(TURN_RETRY_MS * 3);
    expect(view(turn)).toEqual({ step: 'ordering', number: null, refusal: null });
    expect(finish.mock.calls.length).toBeLessThanOrEqual(2);
  });

  // Answered before the exit's wait ends, or only at the call's time-out, long after: staff are out within the wait.
  it.each([
    ['answers within the wait', STAFF_WAIT_MS / 2],
    ['answers only at its time-out', DEFAULT_SERVICE_TIMEOUT_MS],
  ])("never refuses staff's PIN exit while its own call hangs: one that %s; holds nothing once it ends", async (_name, answersAfter) => {
    const { workspace, repository, paidSale, start, state } = await terminal();
    const owner = computeLockContext(lockSources).owner!;
    const storage = new MemoryScopedStorage();
    const profile = { owner, salt: SALT, digest: await derivePinDigest(PIN, SALT, quickCrypto), attempts: 0, blockedUntil: 0 };
    storage.texts.set(OPERATOR_LOCK_KEY, JSON.stringify({ revision: 1, data: { version: 1, profiles: [profile], active: { owner, phase: 'ready' } } }));
    const lock = createOperatorLock({ storage, context: () => computeLockContext(lockSources), crypto: quickCrypto });
    await lock.initialize();
    const turn = start();
    turn.show(await paidSale());
    // The screen stands on no terminal order; storing the next one hangs, as a service that does not answer.
    await workspace.transact((draft) => ({ next: { ...draft, currentOrder: { ...draft.currentOrder, orvix: undefined } }, value: undefined }));
    let answer!: () => void;
    const hung = new Promise<void>((resolve) => (answer = resolve));
    const save = repository.save;
    repository.save = async (...args) => {
      await hung;
      return save(...args);
    };
    void turn.leave();
    await vi.advanceTimersByTimeAsync(0);
    expect(workspace.store.getState().pending).toBe(1);
    const answered = new Promise<void>((resolve) => setTimeout(resolve, answersAfter)).then(answer);
    const exit = lock.unlock(PIN).then(() => 'ok', (error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(STAFF_WAIT_MS);
    expect(lock.store.getState().active).toBe(false);
    expect(await exit).toBe('ok');
    await vi.advanceTimersByTimeAsync(answersAfter);
    await answered;
    await vi.advanceTimersByTimeAsync(TURN_RETRY_MS * 2);
    expect(state().orvixSession).toBeUndefined();
    expect(operationGuard.store.getState()).toMatchObject({ active: 0, background: 0 });
  });
});
