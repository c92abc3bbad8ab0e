import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { WorkspaceSnapshot } from '../../domain';
import type { DeliveryOwnerScope } from '../../printing';
import type { WorkspaceState } from '../../workspace';
import { demoSnapshot } from '../../workspace';
import type { CheckoutCompletion } from '../checkout';
import { createCustomerTurn, TURN_RETRY_MS, type TurnServices, type TurnState, type TurnWorkspace } from './customerTurn';

const SCOPE: DeliveryOwnerScope = { mode: 'live', tenantId: 'tenant-doc', branchId: 'b1', registerId: 'r1' };
const FULL_DISK = 'No queda espacio en el disco.';
const RECONNECT = 'Reconecta Quolvane antes de utilizar Orvix.';

type Refused = 'leave' | 'next order' | 'scope';

/**
 * A turn over a workspace and services that write down every step they store, in order; each kind in
 * `refused` fails once (the scope: while the session gives none, at the result and at the leave).
 */
function turnWith(result: CheckoutCompletion | null, refused: Refused[] = [], changed: Partial<TurnServices> = {}) {
  const snapshot: WorkspaceSnapshot = demoSnapshot();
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
    const record = { localOrderId: 'order-1' };
    const { turn, stored } = turnWith({ kind: 'recovery', record } as unknown as CheckoutCompletion);
    await Promise.all([turn.leave(), turn.leave()]);
    expect(stored).toEqual(['recovery finished']);
  });

  it('drops the result when staff leave terminal mode on it, and looks again as after a start when it opens', async () => {
    let looks = 0;
    const back = paid();
    const { turn, workspace, stored, step } = turnWith(null, [], {
      resumeAfterStart: async () => {
        looks += 1;
        return { completion: back, owed: true };
      },
    });
    const inTerminalMode = { ...demoSnapshot(), orvixSession: { registerOrderId: null } } as WorkspaceSnapshot;
    workspace.store.setState({ snapshot: inTerminalMode });
    await turn.resume(() => true);
    expect(step()).toEqual({ step: 'result', refusal: null });
    workspace.store.setState({ snapshot: demoSnapshot() });
    expect(turn.store.getState()).toMatchObject({ step: 'ordering', result: null });
    workspace.store.setState({ snapshot: inTerminalMode });
    await turn.resume(() => true);
    expect(looks).toBe(2);
    expect(step()).toEqual({ step: 'result', refusal: null });
    expect(stored).toEqual(['ticket', 'ticket']);
  });

  it('shows a restart\'s result though the next order is still being made, and keeps it once that order is made', async () => {
    const back = paid();
    const { turn, stored, next, step } = turnWith(null, [], { resumeAfterStart: async () => ({ completion: back, owed: true }) });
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
    expect(stored).toEqual(['ticket', 'next order', 'leave', 'next order']);
  });
});
