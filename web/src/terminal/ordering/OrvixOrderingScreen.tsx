import { useQuery } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { Product, WorkspaceSnapshot } from '../../domain';
import { markTap, useAppMode } from '../../shell';
import { pageQueryClient, useOnlineStatus, useServerPricePreview } from '../../ui';
import { demoCatalogSource, DEMO_CATALOG_KEY, orvixPresentation, type Workspace } from '../../workspace';
import { OrvixCheckoutScreen, useCheckoutServices, type CheckoutCompletion } from '../checkout';
import { pageSaveHold } from '../saving';
import { customerTurnOf } from './customerTurn';
import { COUNTDOWN_FROM_SECONDS, IDLE_TICK_MS, idleSecondsLeft, KEEP_WARM_EVERY_MS, keepWarmDue, RESULT_RETURN_MS } from './idleClock';
import { OrderingHeader } from './OrderingHeader';
import { OrderingDialogs, type OrderingDialog } from './OrderingDialogs';
import { OrderingMenu } from './OrderingMenu';
import { keepKeysInFields } from './fieldKeys';
import { checkOrvixOrderLock } from './orderLock';
import { useMenuFilters } from './menuFilters';
import { useOrderingServices } from './orderingServices';
import { OrvixOrderPanel } from './OrvixOrderPanel';
import { ResultView } from './ResultView';
import { CANCELED_ANNOUNCEMENT, customerFailureText, READY_ANNOUNCEMENT } from './customerTexts';
import { useResultHold } from './resultHold';

export const APP_LABEL = 'Zelto Orvix';
export { DEMO_BADGE_TEXT, HELP_LABEL, LANGUAGE_LABEL, LANGUAGE_MARK } from './OrderingHeader';
export const CLOSE_NOTICE_LABEL = 'Cerrar aviso';
export { CANCELED_ANNOUNCEMENT, READY_ANNOUNCEMENT, SAVE_FAILED_TEXT } from './customerTexts';
export const ADDED_SUFFIX = ' agregado a tu pedido';
/** The catalogue query of the demo is asked once more before it counts as failed. */
const DEMO_CATALOG_RETRIES = 1;

export interface OrvixOrderingScreenProps {
  onExitRequested(): void;
}

/** The customer's screen while terminal mode is on: menu, order, checkout and result. */
export function OrvixOrderingScreen({ onExitRequested }: OrvixOrderingScreenProps) {
  const services = useCheckoutServices();
  // A switch of the page's workspace shows the new one.
  const switched = useAppMode((state) => state.activeWorkspace);
  const workspace = useMemo(() => services.activeWorkspace(), [services, switched]);
  const snapshot = useStore(workspace.store, (state) => state.snapshot);
  if (!snapshot) return null;
  return <OrderingScreen workspace={workspace} snapshot={snapshot} onExitRequested={onExitRequested} />;
}

interface OrderingScreenProps extends OrvixOrderingScreenProps {
  workspace: Workspace;
  snapshot: WorkspaceSnapshot;
}

function useDemoCatalog(demo: boolean) {
  return useQuery(
    {
      queryKey: ['catalog', DEMO_CATALOG_KEY],
      queryFn: () => demoCatalogSource.list(),
      enabled: demo,
      networkMode: 'always',
      retry: DEMO_CATALOG_RETRIES,
      staleTime: Infinity,
    },
    pageQueryClient,
  );
}

const NO_PRODUCTS: readonly Product[] = [];

function OrderingScreen({ workspace, snapshot, onExitRequested }: OrderingScreenProps) {
  markTap('render');
  useLayoutEffect(() => markTap('commit'));
  const services = useCheckoutServices();
  const ordering = useOrderingServices();
  const pending = useStore(workspace.store, (state) => state.pending);
  const readOnlyReason = useStore(workspace.store, (state) => state.readOnlyReason);
  const online = useOnlineStatus();
  const pricing = useServerPricePreview();

  const { clear: clearFilters, filters } = useMenuFilters();
  const [dialog, setDialog] = useState<OrderingDialog>(null);
  const [noteText, setNoteText] = useState('');
  const [feedback, setFeedback] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const [checkoutOpen, setCheckoutOpen] = useState(false);
  const [locked, setLocked] = useState(false);
  const [canceling, setCanceling] = useState(false);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [cancelFailed, setCancelFailed] = useState(false);
  const [verifiedOrder, setVerifiedOrder] = useState<string | null>(null);
  // The customer's turn outlives this screen: the staff screen may take its place while it is refused.
  const turn = useMemo(
    () => customerTurnOf(workspace, ordering, () => services.activeWorkspace() === workspace),
    [workspace, ordering, services],
  );
  const { step, result: turnResult, finishedAt } = useStore(turn.store);
  const result = step === 'result' || step === 'leaving' ? turnResult : null;
  const resetting = canceling || step === 'next';
  // The shell keeps this screen while a result shows, whatever happens to the service meanwhile.
  useResultHold(result !== null);
  const lastActivity = useRef(ordering.now());
  const menuRef = useRef<HTMLElement>(null);

  const order = snapshot.currentOrder;
  const terminalOrder = order.orvix !== undefined;
  const live = snapshot.mode === 'live';
  const demo = snapshot.mode === 'demo';
  const reconnecting = live && !online;
  const settled = readOnlyReason === undefined && !resetting && terminalOrder && (!live || verifiedOrder === order.id);
  const busy = pending > 0 || !settled || locked;
  const cardsBusy = !settled || locked;
  const totalReady = pricing.ready && !reconnecting;
  const presentation = orvixPresentation(snapshot);
  const demoCatalog = useDemoCatalog(demo);

  // Every touch passes here first: it redraws the screen only when a failed cancel is shown.
  const activity = useCallback(() => {
    lastActivity.current = ordering.now();
    if (cancelFailed) setCancelFailed(false);
  }, [ordering, cancelFailed]);

  /**
   * Every order action: its failure shows in the alert bar, in a customer's words, and never goes further.
   * A failure because the terminal cannot save is staff's: the staff screen takes this screen's place with
   * the reason. Any other reason that is not the customer's is staff's too, and reaches them on their screen
   * (the service or the session gone), never on this one.
   */
  const run = useCallback(async (action: () => Promise<unknown>, announce?: string): Promise<boolean> => {
    setFeedback(null);
    try {
      await action();
      if (announce !== undefined) setAnnouncement(announce);
      return true;
    } catch (failure) {
      if (!(await pageSaveHold.judge(failure))) setFeedback(customerFailureText(failure));
      return false;
    }
  }, []);

  /** The menu as a new customer finds it. */
  const freshMenu = useCallback((announce?: string) => {
    setCheckoutOpen(false);
    setDialog(null);
    clearFilters();
    setCountdown(null);
    if (announce !== undefined) setAnnouncement(announce);
    menuRef.current?.scrollTo?.({ top: 0 });
  }, [clearFilters]);

  // The timers and buttons act on the latest render.
  const idle = result === null && !checkoutOpen && order.lines.length === 0;
  const current = useRef({ locked, orderId: order.id, idle, canceling });
  current.current = { locked, orderId: order.id, idle, canceling };

  const cancelOrder = useCallback(async () => {
    const { locked: held, orderId, canceling: already } = current.current;
    if (held || already) return;
    setCanceling(true);
    if (await run(() => workspace.cancelOrvixOrder(orderId))) {
      freshMenu(CANCELED_ANNOUNCEMENT);
      activity();
    } else {
      setCountdown(null);
      setCancelFailed(true);
    }
    setCanceling(false);
  }, [workspace, run, activity, freshMenu]);

  const leaveResult = useCallback(() => {
    freshMenu();
    void turn.leave();
  }, [turn, freshMenu]);

  // The next customer is told the terminal is ready once the leave is stored, never before.
  useEffect(
    () =>
      turn.store.subscribe((state, before) => {
        if (before.step === 'leaving' && state.step === 'next') setAnnouncement(READY_ANNOUNCEMENT);
      }),
    [turn],
  );

  // Once per workspace, after a start: every ticket left unsettled goes to staff's list, and the last
  // customer's result shows again while they may still be there, unless someone already uses the screen.
  useEffect(() => void turn.resume(() => current.current.idle).catch(() => {}), [turn]);
  useEffect(() => turn.attach(), [turn]);

  // A new order for the next customer whenever the screen stands on an empty non-terminal order.
  const needsNewOrder = !terminalOrder && order.lines.length === 0 && result === null && !checkoutOpen;
  useEffect(() => {
    if (needsNewOrder) turn.needNextOrder();
  }, [turn, needsNewOrder, order.id]);

  // An owed ticket is tried at once when the network comes back.
  const wasOffline = useRef(!online);
  useEffect(() => {
    if (wasOffline.current && online) turn.onlineAgain();
    wasOffline.current = !online;
  }, [turn, online]);

  // A live order may already be held by a charge or the counter: then the checkout deals with it.
  useEffect(() => {
    if (!live || !terminalOrder || checkoutOpen || result !== null) return;
    let moved = false;
    const orderId = order.id;
    void checkOrvixOrderLock(
      { activeWorkspace: () => services.activeWorkspace(), assertMutable: (active, id) => ordering.assertMutable(active, id) },
      orderId,
    ).then((isLocked) => {
      if (moved) return;
      setVerifiedOrder(orderId);
      if (isLocked) {
        setLocked(true);
        setCheckoutOpen(true);
      }
    });
    return () => {
      moved = true;
    };
  }, [live, terminalOrder, checkoutOpen, result, order.id, services, ordering]);

  // Each new order, view change or result starts the idle time afresh; a result shown again after a
  // start keeps the return it had from its customer's finish.
  useEffect(() => {
    lastActivity.current = finishedAt ?? ordering.now();
    setCountdown(null);
  }, [order.id, checkoutOpen, result, finishedAt, ordering]);

  const idleActive = order.lines.length > 0 && !checkoutOpen && result === null && settled && !locked && !cancelFailed;
  useEffect(() => {
    if (!idleActive) return;
    const timer = setInterval(() => {
      if (workspace.store.getState().pending > 0 || document.querySelector('.orvix-unlock-form')) return;
      const left = idleSecondsLeft(ordering.now(), lastActivity.current);
      if (left <= 0) {
        void cancelOrder();
      } else if (left <= COUNTDOWN_FROM_SECONDS) {
        setDialog(null);
        setCountdown(left);
      }
    }, IDLE_TICK_MS);
    return () => clearInterval(timer);
  }, [idleActive, workspace, ordering, cancelOrder]);

  // While the screen waits for a customer, the way of their first press is kept ready; never while
  // someone presses or a change is being saved.
  useEffect(() => {
    const timer = setInterval(() => {
      if (!keepWarmDue(ordering.now(), lastActivity.current, workspace.store.getState().pending)) return;
      void ordering.keepWarm().catch(() => {});
    }, KEEP_WARM_EVERY_MS);
    return () => clearInterval(timer);
  }, [workspace, ordering]);

  const returnActive = step === 'result' && pending === 0 && !locked;
  useEffect(() => {
    if (!returnActive) return;
    const timer = setInterval(() => {
      if (ordering.now() - lastActivity.current > RESULT_RETURN_MS) leaveResult();
    }, IDLE_TICK_MS);
    return () => clearInterval(timer);
  }, [returnActive, ordering, leaveResult]);

  const openCheckout = useCallback(() => {
    setDialog(null);
    setCheckoutOpen(true);
  }, []);

  const onComplete = useCallback(
    (completion: CheckoutCompletion) => {
      setLocked(false);
      turn.show(completion);
    },
    [turn],
  );

  const orderId = order.id;
  const addProduct = useCallback(
    (product: Product) => {
      markTap('handler');
      void run(() => workspace.addOrvixProduct(product, orderId), product.name + ADDED_SUFFIX);
    },
    [run, workspace, orderId],
  );

  // The panel's actions stay the same while the order does, so the panel is kept while the menu changes.
  const note = order.orvix?.note ?? '';
  const onQuantity = useCallback(
    (productId: string, delta: 1 | -1) => void run(() => workspace.adjustOrvixQuantity(productId, delta, orderId)),
    [run, workspace, orderId],
  );
  const onRemove = useCallback(
    (productId: string) => void run(() => workspace.removeOrvixProduct(productId, orderId)),
    [run, workspace, orderId],
  );
  const onNote = useCallback(() => {
    setNoteText(note);
    setDialog('note');
  }, [note]);
  const onExpand = useCallback(() => setDialog('order'), []);
  const onCancel = useCallback(() => void cancelOrder(), [cancelOrder]);
  const { refresh } = pricing;
  const onRetry = useCallback(() => void refresh(), [refresh]);
  const orderActions = { onQuantity, onRemove, onNote };

  let view: ReactNode;
  if (result !== null) {
    view = <ResultView result={result} shownAgain={finishedAt !== null} disabled={step === 'leaving' || pending > 0} onDone={leaveResult} />;
  } else if (checkoutOpen) {
    view = <OrvixCheckoutScreen onBack={() => setCheckoutOpen(false)} onComplete={onComplete} onLockChange={setLocked} />;
  } else {
    view = (
      <div className="orvix-workspace">
        <OrderingMenu
          menuRef={menuRef}
          snapshot={snapshot}
          presentation={presentation}
          base={demo ? (demoCatalog.data ?? NO_PRODUCTS) : NO_PRODUCTS}
          catalogState={demo ? (demoCatalog.isError ? 'failed' : demoCatalog.isPending ? 'loading' : 'ready') : 'ready'}
          onRetryCatalog={() => void demoCatalog.refetch()}
          busy={busy}
          cardsBusy={cardsBusy}
          reconnecting={reconnecting}
          pairedReady={workspace.live?.isOrvixDevice ? workspace.live.canPrepareOrvixTerminal?.() === true : null}
          {...filters}
          onFulfillment={(fulfillment) => void run(() => workspace.setOrvixFulfillment(fulfillment, order.id))}
          onAdd={addProduct}
        />
        <OrvixOrderPanel
          order={order}
          totals={pricing.totals}
          busy={busy}
          ready={totalReady}
          error={pricing.error}
          onExpand={onExpand}
          onCancel={onCancel}
          onCheckout={openCheckout}
          onRetry={onRetry}
          {...orderActions}
        />
      </div>
    );
  }

  return (
    <main className="orvix-app" aria-label={APP_LABEL} onPointerDownCapture={activity} onKeyDownCapture={activity} onKeyDown={keepKeysInFields}>
      <OrderingHeader
        businessName={snapshot.settings.receipt.businessName}
        branchName={order.scope.branchName}
        demo={demo}
        onHelp={() => setDialog('help')}
      />
      {feedback !== null ? (
        <div className="orvix-feedback" role="alert">
          <span>{feedback}</span>
          <button type="button" aria-label={CLOSE_NOTICE_LABEL} onClick={() => setFeedback(null)}>
            <X aria-hidden="true" />
          </button>
        </div>
      ) : null}
      <div className="sr-only" role="status" aria-live="polite">
        {announcement}
      </div>
      {view}
      <OrderingDialogs
        dialog={dialog}
        countdown={countdown !== null && dialog === null && !checkoutOpen && result === null ? countdown : null}
        order={order}
        busy={busy}
        pending={pending}
        totalReady={totalReady}
        noteText={noteText}
        onNoteText={setNoteText}
        onClose={() => setDialog(null)}
        onSaveNote={async () => {
          if (await run(() => workspace.setOrvixNote(noteText, order.id))) setDialog(null);
        }}
        onCheckout={openCheckout}
        onOperator={() => {
          setDialog(null);
          onExitRequested();
        }}
        onKeepOrder={() => {
          activity();
          setCountdown(null);
        }}
        onCancelOrder={onCancel}
        {...orderActions}
      />
    </main>
  );
}
