import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  CONNECTED_ACCOUNT_TEXT,
  ENTRY_INTERRUPTED_TEXT,
  operatorLock,
  operatorLockContext,
  ownerKey,
  sameOwner,
  useOperatorLock,
  type OperatorLockContext,
  type OperatorLockState,
} from '../../operatorLock';
import { useAppMode } from '../../shell';
import { RECONNECT_FOR_ORVIX_TEXT } from '../../workspace/orvixContext';
import { Button, OperatorUnlockDialog, useServiceSession } from '../../ui';
import { useResultShown, useTurnRefusal } from '../ordering';
import { useActiveWorkspace } from '../presentation';
import { useSaveRefusal } from '../saving';
import { orvixModeRoute, PREPARING_TEXT, PREPARING_TITLE } from './OrvixModeScreen';
import { OPERATOR_ACCESS_LABEL, RETRY_LABEL, STAFF_TEXT, STAFF_TITLE } from './staffTexts';
import { useContextMenuBlock } from './contextMenuBlock';
import { UnavailableScreen } from './UnavailableScreen';
import { windowControl } from './windowControl';
import { WindowNotice } from './WindowNotice';

export const LOCK_FAILED_TITLE = 'Necesitamos ayuda del operador';
export const LOCK_FAILED_TEXT = 'No se pudo comprobar el acceso de este equipo. Los datos se conservaron.';

export interface OrvixShellProps {
  /** The settings shell, shown while terminal mode is off. */
  children: ReactNode;
}

// A failure stays in the lock's error, which the shell shows.
const initializeLock = () => operatorLock.initialize().catch(() => {});

const unlockActions = {
  unlock: operatorLock.unlock,
  authorizeAssistance: operatorLock.authorizeAssistance,
  cancelUnlock: operatorLock.cancelUnlock,
};

/** Drops an operator's assistance or request as soon as the order, owner or workspace it was for changes. */
function useStaleAssistanceRevoke(context: OperatorLockContext, lock: OperatorLockState): void {
  const owner = context.owner ? ownerKey(context.owner) : null;
  useEffect(() => {
    operatorLock.revokeStaleAssistance();
  }, [owner, context.available, context.generation, context.orderId, lock.active, lock.assistanceOrderId, lock.assistanceRequest]);
}

/** How long terminal mode's screens wait for the window manager to make the window full screen. */
export const FULL_SCREEN_WAIT_MS = 1000;
/** Frames drawn without a screen before the window is asked to change. */
const FRAMES_BEFORE_WINDOW_CHANGE = 2;
/** Frames the bare background waits at the window's new size before the window shows the page again. */
const FRAMES_BEFORE_SHOWING = 2;

function fillsScreen(): boolean {
  return window.innerWidth >= window.screen.width && window.innerHeight >= window.screen.height;
}

/** Calls `then` once `count` frames have begun; answers how to cancel. */
function afterFrames(count: number, then: () => void): () => void {
  let frame = 0;
  const next = (left: number) => {
    frame = requestAnimationFrame(() => (left > 1 ? next(left - 1) : then()));
  };
  next(count);
  return () => cancelAnimationFrame(frame);
}

/**
 * The window follows terminal mode once the lock is read, and again at every change. Answers whether
 * terminal mode's screens may draw: on entering, not before the window is full screen (or the window
 * manager kept it waiting too long), so no frame shows a screen at the old size. On entering, the window
 * covers the page with the page's own background before it grows, and shows the page again as soon as
 * its bare background has been drawn at the new size (the page's frames reach the screen later than
 * its own frame callbacks say); terminal mode's screens draw after that, in the page's own frames.
 */
function useWindowMode(initialized: boolean, active: boolean): boolean {
  const [drawnFor, setDrawnFor] = useState<boolean | null>(() => (windowControl.available ? null : active));
  // The mode of each change settled, a new record each time, so each one shows the page again, even
  // when it ends where it began.
  const [settled, setSettled] = useState<{ active: boolean } | null>(null);
  // Whether the page asked for the cover and has not shown itself again since.
  const covered = useRef(false);
  useEffect(() => {
    if (!initialized) return;
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      window.removeEventListener('resize', check);
      clearTimeout(timer);
      if (!ended) setSettled({ active });
    };
    const check = () => {
      if (fillsScreen()) settle();
    };
    const cover = () => {
      covered.current = true;
      return windowControl.coverContent();
    };
    const change = () =>
      (active ? cover() : Promise.resolve())
        .then(() => windowControl.setOrvixMode(active))
        .catch(() => {})
        .finally(() => {
          if (ended) return;
          if (!active || !windowControl.available || fillsScreen()) return settle();
          window.addEventListener('resize', check);
          timer = setTimeout(settle, FULL_SCREEN_WAIT_MS);
        });
    const cancel = afterFrames(FRAMES_BEFORE_WINDOW_CHANGE, () => (timer = setTimeout(() => void change())));
    return () => {
      ended = true;
      cancel();
      clearTimeout(timer);
      window.removeEventListener('resize', check);
    };
  }, [initialized, active]);
  // The bare background drawn at the new size is shown once its frames have had time to reach the
  // window; the screens it stands for draw only then, so their work never holds the cover on.
  useEffect(() => {
    if (settled === null) return;
    return afterFrames(FRAMES_BEFORE_SHOWING, () => {
      if (covered.current) void windowControl.showContent().catch(() => {});
      covered.current = false;
      setDrawnFor(settled.active);
    });
  }, [settled]);
  return !active || drawnFor === true || !windowControl.available;
}

/**
 * Terminal mode is being entered right now. An entry left in this phase with no operation running was
 * interrupted; one with the PIN dialog open is being left.
 */
function entering(lock: OperatorLockState): boolean {
  return lock.phase === 'entering' && lock.pending && !lock.unlockRequired;
}

/** Why terminal mode cannot take orders when no refused step says it: the staff screen always gives a reason. */
function unreadyReason(context: OperatorLockContext, mode: string | undefined): string {
  if (mode === 'local') return CONNECTED_ACCOUNT_TEXT;
  if (!context.available) return RECONNECT_FOR_ORVIX_TEXT;
  return ENTRY_INTERRUPTED_TEXT;
}

/**
 * Everything a paired terminal shows passes through here: the settings while terminal mode is
 * off, and while it is on the customer's screen, or the staff screen when orders cannot be taken.
 */
export function OrvixShell({ children }: OrvixShellProps) {
  const lock = useOperatorLock((state) => state);
  const { state: workspace } = useActiveWorkspace();
  // The lock context reads these stores: a change of any of them may change what is shown.
  useServiceSession();
  const { activeWorkspace } = useAppMode((state) => state);
  const resultShown = useResultShown();
  const refusal = useTurnRefusal(activeWorkspace);
  const cannotSave = useSaveRefusal();

  const context = operatorLockContext();

  useContextMenuBlock();
  useStaleAssistanceRevoke(context, lock);
  useEffect(() => void initializeLock(), []);
  const windowReady = useWindowMode(lock.initialized, lock.active);

  if (!lock.initialized) {
    if (lock.error === null) return <UnavailableScreen title={PREPARING_TITLE} text={PREPARING_TEXT} status />;
    return (
      <UnavailableScreen title={LOCK_FAILED_TITLE} text={LOCK_FAILED_TEXT}>
        <Button type="button" onClick={initializeLock}>
          {RETRY_LABEL}
        </Button>
      </UnavailableScreen>
    );
  }
  if (!lock.active) {
    return (
      <>
        <WindowNotice />
        {children}
      </>
    );
  }

  // Only the background while the window becomes terminal mode's full screen.
  if (!windowReady) return <div className="orvix-window-change" aria-busy="true" />;

  // An entry still running is not a failure: the customer sees a neutral wait, never the staff screen.
  if (entering(lock)) return <UnavailableScreen title={PREPARING_TITLE} text={PREPARING_TEXT} status />;

  const ready =
    lock.phase === 'ready' &&
    workspace.snapshot?.mode !== 'local' &&
    context.available &&
    sameOwner(context.owner, lock.owner) &&
    !!workspace.snapshot?.orvixSession;
  // The route is a component under its route name.
  const ModeRoute = orvixModeRoute;
  // A result shows until its leave is stored, whatever the readiness; a turn that cannot go on to the next
  // customer (the leave or the next order refused), or a terminal that cannot save, shows the staff screen
  // and why.
  const reason = refusal ?? cannotSave;
  return (
    <>
      {refusal === null && (resultShown || (ready && cannotSave === null)) ? (
        <ModeRoute />
      ) : (
        <UnavailableScreen title={STAFF_TITLE} text={STAFF_TEXT}>
          <p className="orvix-unavailable-reason">{reason ?? unreadyReason(context, workspace.snapshot?.mode)}</p>
          <Button type="button" variant="outline" disabled={lock.pending} onClick={operatorLock.requestUnlock}>
            {OPERATOR_ACCESS_LABEL}
          </Button>
        </UnavailableScreen>
      )}
      {lock.unlockRequired ? <OperatorUnlockDialog lock={{ ...lock, ...unlockActions }} /> : null}
    </>
  );
}
