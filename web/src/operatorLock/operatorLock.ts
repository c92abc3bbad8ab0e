import { createStore, type StoreApi } from 'zustand/vanilla';
import { parseRecord } from '../domain/errors';
import { ScopedStorage } from '../persistence/scopedStorage';
import { askedOperations, operationGuard, type Release } from '../shell';
import { errorMessage } from '../workspace/errorMessage';
import { clearAttempts, countAttempt, isBlocked, withHeldAttempts } from './attempts';
import {
  emptyLockDocument,
  OPERATOR_LOCK_KEY,
  profileOf,
  withProfile,
  type OperatorLockDocument,
  type OperatorLockPhase,
  type OperatorPinProfile,
} from './document';
import { operatorLockContext, type OperatorLockContext } from './pageLockContext';
import { ownerKey, sameOwner, type OperatorLockOwner } from './owner';
import { derivePinDigest, digestsEqual, isPin, newPinSalt, PIN_RULE_TEXT, webPinCrypto, type PinCrypto } from './pinDerivation';

export const LOAD_FAILED_TEXT = 'No se pudo leer el acceso del operador. Los datos se conservaron. Vuelve a intentar.';
export const WAIT_FOR_OPERATION_TEXT = 'Espera a que termine la operación.';
export const OPERATION_FAILED_TEXT = 'No se pudo completar la operación.';
export const PIN_BLOCKED_TEXT = 'Espera un momento antes de volver a intentar el PIN.';
export const WRONG_PIN_TEXT = 'El PIN no es correcto.';
export const LEAVE_BEFORE_PIN_CHANGE_TEXT = 'Sal de Orvix antes de cambiar el PIN.';
export const CONNECTED_ACCOUNT_TEXT = 'Orvix requiere una cuenta Quolvane conectada.';
export const AUTHORISED_SESSION_TEXT = 'Inicia una sesión autorizada en esta caja antes de configurar Orvix.';
export const REGISTER_OR_SESSION_CHANGED_TEXT = 'La caja o la sesión cambió. Vuelve a intentarlo.';
export const PREPARE_BEFORE_ENTER_TEXT = 'Prepara el PIN y verifica la sesión de esta caja antes de abrir Orvix.';
export const ENTRY_INTERRUPTED_TEXT = 'La caja o la sesión cambió. Accede como operador para continuar.';
export const VERIFY_BEFORE_RESUME_TEXT = 'Verifica la sesión y el pedido pendiente antes de recuperarlo.';
export const RESUME_CHANGED_TEXT = 'El pedido o la sesión cambió. Accede como operador para continuar.';
export const ASSISTANCE_CONTEXT_TEXT = 'El pedido o la sesión cambió. Solicita de nuevo la asistencia del operador.';
export const REQUEST_ASSISTANCE_AGAIN_TEXT = 'Solicita de nuevo la asistencia del operador.';
export const SESSION_CHANGED_TEXT = 'La sesión cambió.';
export const ASSISTANCE_REQUIRED_TEXT = 'Solicita la asistencia del operador para este pedido.';
export const NOT_ACTIVE_TEXT = 'Orvix no está activo.';
export const WAIT_FOR_ORDER_TEXT = 'Espera a que termine el pedido antes de salir.';

/**
 * How long staff's PIN exit waits for a save a person asked for (a customer's change, a charge) before it
 * is refused, and for the workspace's own leave, which queues behind the page's own work, before the lock
 * leaves without it.
 */
export const STAFF_WAIT_MS = 2_000;
/** How often that wait looks again. */
const STAFF_WAIT_POLL_MS = 50;

/** The lock as the page's components see it. */
export interface OperatorLockState {
  /** The document is loaded and in step with storage. */
  initialized: boolean;
  /** Terminal mode is on, or the staff screen holds the window after a failed start (`heldAtStart`). */
  active: boolean;
  owner: OperatorLockOwner | null;
  phase: OperatorLockPhase | null;
  /** A lock operation runs. */
  pending: boolean;
  /** Text of the last failure. */
  error: string | null;
  /** Owner keys of every stored PIN. */
  configuredOwners: readonly string[];
  /** The PIN dialog is requested. */
  unlockRequired: boolean;
  /** Order for which assistance is being requested. */
  assistanceRequest: string | null;
  /** Order for which assistance is authorised. */
  assistanceOrderId: string | null;
  /**
   * An operator left terminal mode with the PIN in this run: no start check enters it again by itself,
   * and a leave the store refused still holds for the rest of this run.
   */
  leftWithPin: boolean;
  /**
   * A start check failed while a PIN is stored and terminal mode was not on: the terminal stays on the
   * customers' side as if it were, until a check passes or staff leave with a stored PIN.
   */
  heldAtStart: boolean;
}

export interface OperatorLockOptions {
  storage: Pick<ScopedStorage, 'load' | 'save'>;
  context: () => OperatorLockContext;
  crypto?: PinCrypto;
  /** Milliseconds since the Unix epoch. */
  clock?: () => number;
}

export interface OperatorLock {
  readonly store: StoreApi<OperatorLockState>;
  initialize(): Promise<void>;
  configured(owner: OperatorLockOwner | null): boolean;
  currentOwnerMatches(): boolean;
  canEnter(): boolean;
  canResume(): boolean;
  configurePin(pin: string, currentPin?: string): Promise<void>;
  enter(): Promise<void>;
  resume(): Promise<void>;
  requestUnlock(): void;
  cancelUnlock(): void;
  requestAssistance(orderId: string): void;
  authorizeAssistance(pin: string, orderId: string): Promise<void>;
  assertAssistance(orderId: string): void;
  revokeAssistance(): void;
  revokeStaleAssistance(): void;
  unlock(pin: string): Promise<void>;
  /** A start check failed: with a PIN stored and terminal mode off, the terminal is held (`heldAtStart`). */
  holdAtStart(): Promise<void>;
  /** A start check passed: the hold of a failed one ends. */
  releaseStartHold(): void;
}

function initialState(): OperatorLockState {
  return {
    initialized: false,
    active: false,
    owner: null,
    phase: null,
    pending: false,
    error: null,
    configuredOwners: [],
    unlockRequired: false,
    assistanceRequest: null,
    assistanceOrderId: null,
    leftWithPin: false,
    heldAtStart: false,
  };
}

const fail = (text: string): never => {
  throw new Error(text);
};

// The document's rules come with the first read or write, not with the start screens.
const documentSchema = () => import('./documentSchema').then((module) => module.operatorLockDocumentSchema);

/** While the lock is not loaded it may be active: closing the window is refused until it is known. */
export function lockedForClose(state: Pick<OperatorLockState, 'initialized' | 'active'>): boolean {
  return !state.initialized || state.active;
}

/**
 * The operator lock: one revisioned document of PIN profiles and the active owner in scoped state,
 * and the operations that enter terminal mode, leave it with the PIN and let staff assist one order.
 * Every operation that writes runs alone, holding one slot of the operation guard.
 */
export function createOperatorLock(options: OperatorLockOptions): OperatorLock {
  const { storage, context } = options;
  const crypto = options.crypto ?? webPinCrypto;
  const clock = options.clock ?? Date.now;
  const store = createStore<OperatorLockState>()(initialState);
  let document = emptyLockDocument();
  let revision = 0;
  let loading: Promise<void> | null = null;
  let assisted: { owner: OperatorLockOwner; generation: number } | null = null;
  // What the PIN's operations could not store (a full disk, any refusal of the store): the counts they
  // held and the owner this run left, kept over every later read until a save stores them.
  let held: OperatorLockDocument | null = null;
  let leftOwner: OperatorLockOwner | null = null;
  // A refused save may have met another writer's revision: the next operation reads the store again.
  let readAgain = false;

  const set = (changes: Partial<OperatorLockState>) => store.setState(changes);
  // The page's own work between customers (a record sweep, a drain of history) is not another operation.
  const otherOperationRuns = () => askedOperations(operationGuard.store.getState()) > 1;

  const publish = () =>
    set({
      initialized: true,
      active: document.active !== null || store.getState().heldAtStart,
      owner: document.active?.owner ?? null,
      phase: document.active?.phase ?? null,
      configuredOwners: document.profiles.map((profile) => ownerKey(profile.owner)),
    });

  const load = async () => {
    try {
      const envelope = await storage.load(OPERATOR_LOCK_KEY);
      const stored = envelope ? parseRecord(await documentSchema(), envelope.data) : emptyLockDocument();
      document = held ? withHeld(stored, held) : stored;
      revision = envelope?.revision ?? 0;
      readAgain = false;
    } catch {
      set({ error: LOAD_FAILED_TEXT });
      fail(LOAD_FAILED_TEXT);
    }
    publish();
    set({ error: null });
  };

  const initialize = (): Promise<void> => {
    if (store.getState().initialized && !readAgain) return Promise.resolve();
    loading ??= load().finally(() => {
      loading = null;
    });
    return loading;
  };

  // An invalid document fails before storage is touched; a refused save leaves the lock to be read again.
  const save = async (next: OperatorLockDocument) => {
    const checked = parseRecord(await documentSchema(), next);
    try {
      await storage.save(OPERATOR_LOCK_KEY, { revision: revision + 1, data: checked }, revision);
    } catch (error) {
      set({ initialized: false });
      throw error;
    }
    document = checked;
    revision += 1;
    // The document stored carries whatever this run held.
    held = null;
    leftOwner = null;
    publish();
  };

  /**
   * Saves what the PIN's operations change (its counts, a leave). The store refusing it never stops the
   * PIN: this run goes on with `next` held, and the next save stores it.
   */
  const saveOrHold = async (next: OperatorLockDocument) => {
    try {
      await save(next);
    } catch {
      document = parseRecord(await documentSchema(), next);
      held = document;
      readAgain = true;
      publish();
    }
  };

  /** What the store holds, with the counts and the leave this run could not store. */
  const withHeld = (stored: OperatorLockDocument, kept: OperatorLockDocument): OperatorLockDocument => {
    const left = leftOwner !== null && sameOwner(stored.active?.owner, leftOwner);
    return { ...stored, profiles: withHeldAttempts(stored.profiles, kept.profiles), active: left ? null : stored.active };
  };

  const saveActive = (active: OperatorLockDocument['active']) => save({ ...document, active });

  /**
   * Runs `operation` alone. Another lock operation refuses it at once; so does an operation a person asked
   * for, unless `waitsAfter`: then the operation itself waits for it (the PIN exit and the PIN assist).
   */
  const exclusive = async (operation: () => Promise<void>, waitsAfter = false): Promise<void> => {
    let release: Release | null = null;
    try {
      if (store.getState().pending || (!waitsAfter && askedOperations(operationGuard.store.getState()) > 0)) fail(WAIT_FOR_OPERATION_TEXT);
      release = operationGuard.begin();
      set({ pending: true, error: null });
      await initialize();
      await operation();
    } catch (error) {
      const text = errorMessage(error) || OPERATION_FAILED_TEXT;
      set({ error: text });
      fail(text);
    } finally {
      if (release) {
        set({ pending: false });
        release();
      }
    }
  };

  /**
   * Checks `pin` against the profiles that may open (any stored one at a held start, else one). A wrong PIN counts an attempt against each of them not blocked, so
   * guessing costs as much as against one profile, and the count is saved (or held) before the answer
   * is given; a right one counts nothing and clears its own count. A check that never finishes counts.
   */
  const verifyPin = async (profiles: readonly OperatorPinProfile[], pin: string): Promise<void> => {
    const now = clock();
    const open = profiles.filter((profile) => !isBlocked(profile, now));
    if (open.length === 0) fail(PIN_BLOCKED_TEXT);
    const counted = () => saveOrHold(open.map((profile) => countAttempt(profile, now)).reduce(withProfile, document));
    let opened: OperatorPinProfile | undefined;
    try {
      for (const profile of open) {
        if (isPin(pin) && digestsEqual(await derivePinDigest(pin, profile.salt, crypto), profile.digest)) {
          opened = profile;
          break;
        }
      }
    } catch (error) {
      await counted();
      throw error;
    }
    if (!opened) {
      await counted();
      return fail(WRONG_PIN_TEXT);
    }
    if (opened.attempts !== 0 || opened.blockedUntil !== 0) await saveOrHold(withProfile(document, clearAttempts(opened)));
  };

  const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

  /**
   * Whether nothing a person asked for runs besides this operation (a customer's save, a charge, a switch
   * of workspace), waiting up to STAFF_WAIT_MS for it to end. The page's own work never counts.
   */
  const nothingElseRuns = async (): Promise<boolean> => {
    const busy = () => context().busy || otherOperationRuns();
    for (let waited = 0; busy(); waited += STAFF_WAIT_POLL_MS) {
      if (waited >= STAFF_WAIT_MS) return false;
      await pause(STAFF_WAIT_POLL_MS);
    }
    return true;
  };

  /** Runs `work` for up to STAFF_WAIT_MS; it goes on alone after that, and its failure is its own. */
  const awaitAWhile = async (work: Promise<void>): Promise<void> => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, STAFF_WAIT_MS)));
    await Promise.race([work.catch(() => {}), waited]);
    clearTimeout(timer);
  };

  const activeProfile = (): OperatorPinProfile => {
    const active = document.active ?? fail(NOT_ACTIVE_TEXT);
    // A loaded document always holds the active owner's profile.
    return profileOf(document, active.owner) ?? fail(NOT_ACTIVE_TEXT);
  };

  const configured = (owner: OperatorLockOwner | null) => profileOf(document, owner) !== null;

  const canEnter = () => {
    const now = context();
    return (
      store.getState().initialized &&
      document.active === null &&
      !!now.owner &&
      now.owner.mode !== 'local' &&
      now.available &&
      now.canConfigure &&
      !now.busy &&
      configured(now.owner)
    );
  };

  const canResume = () => {
    const now = context();
    return (
      store.getState().initialized &&
      document.active === null &&
      now.owner?.mode === 'live' &&
      now.available &&
      now.canConfigure &&
      !now.busy &&
      !!now.orderId &&
      Number.isSafeInteger(now.generation) &&
      !!now.resume &&
      configured(now.owner)
    );
  };

  const assistanceContext = (orderId: string): OperatorLockContext => {
    const now = context();
    const active = document.active;
    const holds =
      store.getState().initialized &&
      active?.phase === 'ready' &&
      now.available &&
      !!now.owner &&
      now.owner.mode !== 'local' &&
      sameOwner(now.owner, active.owner) &&
      now.orderId === orderId;
    return holds ? now : fail(ASSISTANCE_CONTEXT_TEXT);
  };

  const revokeAssistance = () => {
    assisted = null;
    set({ assistanceOrderId: null });
  };

  const assertAssistance = (orderId: string) => {
    const now = assistanceContext(orderId);
    const authorised =
      store.getState().assistanceOrderId === orderId &&
      !!assisted &&
      sameOwner(assisted.owner, now.owner) &&
      assisted.generation === now.generation;
    if (!authorised) fail(ASSISTANCE_REQUIRED_TEXT);
  };

  const succeeds = (check: () => void) => {
    try {
      check();
      return true;
    } catch {
      return false;
    }
  };

  return {
    store,
    initialize,
    configured,
    currentOwnerMatches: () => sameOwner(context().owner, document.active?.owner),
    canEnter,
    canResume,

    configurePin: (pin, currentPin = '') =>
      exclusive(async () => {
        if (document.active) fail(LEAVE_BEFORE_PIN_CHANGE_TEXT);
        const before = context();
        const owner = before.owner;
        if (owner?.mode === 'local') fail(CONNECTED_ACCOUNT_TEXT);
        if (!owner || !before.available || !before.canConfigure || before.busy) fail(AUTHORISED_SESSION_TEXT);
        if (!isPin(pin)) fail(PIN_RULE_TEXT);
        const existing = profileOf(document, owner);
        if (existing) await verifyPin([existing], currentPin);
        const salt = newPinSalt(crypto);
        const digest = await derivePinDigest(pin, salt, crypto);
        const after = context();
        if (!sameOwner(after.owner, owner) || !after.available || !after.canConfigure || otherOperationRuns()) {
          fail(REGISTER_OR_SESSION_CHANGED_TEXT);
        }
        // The document's own rule refuses a profile beyond the limit.
        const others = document.profiles.filter((profile) => !sameOwner(profile.owner, owner));
        const profile = { owner: owner!, salt, digest, attempts: 0, blockedUntil: 0 };
        await save({ ...document, profiles: [...others, profile] });
      }),

    enter: () =>
      exclusive(async () => {
        const captured = context();
        if (captured.owner?.mode === 'local') fail(CONNECTED_ACCOUNT_TEXT);
        if (!canEnter()) fail(PREPARE_BEFORE_ENTER_TEXT);
        const owner = captured.owner!;
        const holds = (text: string, alone: boolean) => {
          const now = context();
          if (!sameOwner(now.owner, owner) || !now.available || now.busy || (alone && otherOperationRuns())) fail(text);
          return now;
        };
        await captured.prepare();
        holds(REGISTER_OR_SESSION_CHANGED_TEXT, false);
        await saveActive({ owner, phase: 'entering' });
        // From here the document stays in `entering` on failure: the staff screen shows and the operator leaves with the PIN.
        await holds(ENTRY_INTERRUPTED_TEXT, true).start();
        const after = context();
        if (!sameOwner(after.owner, owner) || !after.available) fail(ENTRY_INTERRUPTED_TEXT);
        await saveActive({ owner, phase: 'ready' });
      }),

    resume: () =>
      exclusive(async () => {
        if (!canResume()) fail(VERIFY_BEFORE_RESUME_TEXT);
        const captured = context();
        const owner = captured.owner!;
        const recheck = (): OperatorLockContext => {
          const now = context();
          const holds =
            sameOwner(now.owner, owner) &&
            now.orderId === captured.orderId &&
            now.generation === captured.generation &&
            now.available &&
            now.canConfigure &&
            !now.busy &&
            !!now.resume &&
            !otherOperationRuns();
          return holds ? now : fail(RESUME_CHANGED_TEXT);
        };
        recheck();
        revokeAssistance();
        await saveActive({ owner, phase: 'ready' });
        await recheck().resume!();
        recheck();
        set({ unlockRequired: false, assistanceRequest: null });
      }),

    requestUnlock: () => set({ unlockRequired: true, assistanceRequest: null, error: null }),
    cancelUnlock: () => set({ unlockRequired: false, assistanceRequest: null, error: null }),

    requestAssistance: (orderId) => {
      assistanceContext(orderId);
      set({ unlockRequired: true, assistanceRequest: orderId, error: null });
    },

    authorizeAssistance: (pin, orderId) =>
      exclusive(async () => {
        const before = assistanceContext(orderId);
        if (store.getState().assistanceRequest !== orderId) fail(REQUEST_ASSISTANCE_AGAIN_TEXT);
        await verifyPin([activeProfile()], pin);
        if (!(await nothingElseRuns())) fail(WAIT_FOR_OPERATION_TEXT);
        const after = assistanceContext(orderId);
        if (!sameOwner(after.owner, before.owner)) fail(SESSION_CHANGED_TEXT);
        assisted = { owner: after.owner!, generation: after.generation };
        set({ assistanceOrderId: orderId, assistanceRequest: null, unlockRequired: false });
      }, true),

    assertAssistance,
    revokeAssistance,

    revokeStaleAssistance: () => {
      const { assistanceOrderId, assistanceRequest } = store.getState();
      if (assistanceOrderId !== null && !succeeds(() => assertAssistance(assistanceOrderId))) revokeAssistance();
      if (assistanceRequest !== null && !succeeds(() => assistanceContext(assistanceRequest))) {
        set({ assistanceRequest: null, unlockRequired: false });
      }
    },

    // One way out for terminal mode and a held start alike. A right PIN always leaves for this run: a
    // leave the store refuses is held until a later save stores it, and a later start may enter again.
    unlock: (pin) =>
      exclusive(async () => {
        const active = document.active;
        const atStart = active === null && store.getState().heldAtStart;
        await verifyPin(atStart ? document.profiles : [activeProfile()], pin);
        if (active) {
          if (!(await nothingElseRuns())) fail(WAIT_FOR_ORDER_TEXT);
          const now = context();
          // Elsewhere, or still busy with the page's own work after a while, the workspace leaves on its
          // own: the next entry's prepare leaves terminal mode there first.
          if (sameOwner(now.owner, active.owner) && (now.available || now.canExit)) await awaitAWhile(now.exit());
          leftOwner = active.owner;
          await saveOrHold({ ...document, active: null });
        }
        revokeAssistance();
        set({ heldAtStart: false, unlockRequired: false, assistanceRequest: null, leftWithPin: true });
        publish();
      }, true),

    holdAtStart: async () => {
      await initialize();
      const { leftWithPin } = store.getState();
      if (document.active !== null || document.profiles.length === 0 || leftWithPin) return;
      set({ heldAtStart: true, active: true });
    },

    releaseStartHold: () => {
      if (store.getState().heldAtStart) set({ heldAtStart: false, active: document.active !== null });
    },
  };
}

/** The page's one lock, over its scoped storage. */
export const operatorLock: OperatorLock = createOperatorLock({ storage: new ScopedStorage(), context: operatorLockContext });
