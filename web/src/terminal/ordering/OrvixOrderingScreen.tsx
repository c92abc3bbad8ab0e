import { useQuery } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { Product, WorkspaceSnapshot } from '../../domain';
import { counterStatusKey, deliveryStatusStore } from '../../printing';
import { markTap, useAppMode } from '../../shell';
import { pageQueryClient, useOnlineStatus, useServerPricePreview } from '../../ui';
import { demoCatalogSource, DEMO_CATALOG_KEY, errorMessage, orvixPresentation, type Workspace } from '../../workspace';
import { OrvixCheckoutScreen, useCheckoutServices, type CheckoutCompletion } from '../checkout';
import { COUNTDOWN_FROM_SECONDS, IDLE_TICK_MS, idleSecondsLeft, RESULT_RETURN_MS } from './idleClock';
import { OrderingHeader } from './OrderingHeader';
import { OrderingDialogs, type OrderingDialog } from './OrderingDialogs';
import { OrderingMenu } from './OrderingMenu';
import { keepKeysInFields } from './fieldKeys';
import { checkOrvixOrderLock } from './orderLock';
import { PRODUCTS_PER_STEP } from './orderingCatalog';
import { useOrderingServices } from './orderingServices';
import { OrvixOrderPanel } from './OrvixOrderPanel';
import { ResultView } from './ResultView';
import { useResultHold } from './resultHold';

export const APP_LABEL = 'Zelto Orvix';
export { DEMO_BADGE_TEXT, HELP_LABEL, LANGUAGE_LABEL, LANGUAGE_MARK } from './OrderingHeader';
export const CLOSE_NOTICE_LABEL = 'Cerrar aviso';
export const SAVE_FAILED_TEXT = 'No se pudo guardar tu pedido. Inténtalo de nuevo.';
export const ASK_STAFF_TEXT = 'Pide ayuda al personal para continuar.';
export const ADDED_SUFFIX = ' agregado a tu pedido';
export const CANCELED_ANNOUNCEMENT = 'Pedido cancelado. Puedes empezar uno nuevo.';
export const READY_ANNOUNCEMENT = 'Listo para un nuevo pedido.';
/** The catalogue query of the demo is asked once more before it counts as failed. */
const DEMO_CATALOG_RETRIES = 1;
/** How often an owed ticket is tried again while its result shows. */
export const OWED_TICKET_RETRY_MS = 5_000;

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

  const [category, setCategory] = useState('');
  const [search, setSearch] = useState('');
  const [searchOpen, setSearchOpen] = useState(false);
  const [visibleCount, setVisibleCount] = useState(PRODUCTS_PER_STEP);
  const [dialog, setDialog] = useState<OrderingDialog>(null);
  const [noteText, setNoteText] = useState('');
  const [feedback, setFeedback] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const [checkoutOpen, setCheckoutOpen] = useState(false);
  const [result, setResult] = useState<CheckoutCompletion | null>(null);
  const [locked, setLocked] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [resetFailed, setResetFailed] = useState(false);
  const [verifiedOrder, setVerifiedOrder] = useState<string | null>(null);
  // The shell keeps this screen while a result shows, whatever happens to the service meanwhile.
  useResultHold(result !== null);
  const lastActivity = useRef(ordering.now());
  const resetInFlight = useRef(false);
  // The result whose customer pressed to leave it: nothing of it is tried again from that press on.
  const leaving = useRef<CheckoutCompletion | null>(null);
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

  // Every touch passes here first: it redraws the screen only when a failed reset is shown.
  const activity = useCallback(() => {
    lastActivity.current = ordering.now();
    if (resetFailed) setResetFailed(false);
  }, [ordering, resetFailed]);

  /** Every order action: its failure shows in the alert bar and never goes further. */
  const run = useCallback(async (action: () => Promise<unknown>, announce?: string): Promise<boolean> => {
    setFeedback(null);
    try {
      await action();
      if (announce !== undefined) setAnnouncement(announce);
      return true;
    } catch (failure) {
      setFeedback(errorMessage(failure) || SAVE_FAILED_TEXT);
      return false;
    }
  }, []);

  // The timers and buttons call the reset of the latest render.
  const idle = result === null && !checkoutOpen && order.lines.length === 0;
  const current = useRef({ result, locked, orderId: order.id, idle });
  current.current = { result, locked, orderId: order.id, idle };

  const reset = useCallback(
    async (cancel: boolean) => {
      const { result: shown, locked: held, orderId } = current.current;
      if (resetInFlight.current || held) return;
      resetInFlight.current = true;
      setResetting(true);
      // The leave comes first: marked before anything awaits, and stored before the next customer's order,
      // so a restart at any moment after the press never brings the result back nor prints its ticket.
      const before = workspace.store.getState().snapshot;
      if (shown) leaving.current = shown;
      if (shown && before) await ordering.resultLeft(shown, before).catch(() => {});
      const ok = await run(() =>
        shown?.kind === 'recovery'
          ? workspace.finishOrvixRecovery(shown.record.localOrderId)
          : cancel
            ? workspace.cancelOrvixOrder(orderId)
            : workspace.ensureOrvixOrder(),
      );
      if (ok) {
        if (shown?.kind === 'paid') deliveryStatusStore.getState().markDeliveryAvailable(shown.sale.id);
        if (shown?.kind === 'counter') deliveryStatusStore.getState().markDeliveryAvailable(counterStatusKey(shown.order.id));
        setResult(null);
        setCheckoutOpen(false);
        setDialog(null);
        setSearch('');
        setSearchOpen(false);
        setCategory('');
        setVisibleCount(PRODUCTS_PER_STEP);
        setCountdown(null);
        setAnnouncement(cancel ? CANCELED_ANNOUNCEMENT : READY_ANNOUNCEMENT);
        activity();
        menuRef.current?.scrollTo?.({ top: 0 });
      } else {
        setCountdown(null);
        setResetFailed(true);
      }
      setResetting(false);
      resetInFlight.current = false;
    },
    [workspace, run, activity, ordering],
  );

  // A new order for the next customer whenever the screen stands on an empty non-terminal order.
  const needsNewOrder = !terminalOrder && order.lines.length === 0 && result === null && !checkoutOpen;
  useEffect(() => {
    if (!needsNewOrder) return;
    let moved = false;
    setResetting(true);
    workspace.ensureOrvixOrder().then(
      () => setResetting(false),
      (failure: unknown) => {
        setResetting(false);
        if (!moved) setFeedback(errorMessage(failure) || ASK_STAFF_TEXT);
      },
    );
    return () => {
      moved = true;
    };
  }, [workspace, needsNewOrder, order.id]);

  // Once per workspace, after a start: the last customer's result whose ticket never printed for sure
  // shows again, unless someone already uses the screen; an owed ticket prints only while it shows.
  const resumedFor = useRef<Workspace | null>(null);
  useEffect(() => {
    if (resumedFor.current === workspace) return;
    resumedFor.current = workspace;
    const atStart = workspace.store.getState().snapshot;
    if (!atStart) return;
    ordering.resumeAfterStart(atStart).then(
      (resumed) => {
        const latest = workspace.store.getState().snapshot;
        if (!resumed || !latest) return;
        if (!current.current.idle) {
          ordering.resultLeft(resumed.completion, latest).catch(() => {});
          return;
        }
        setResult(resumed.completion);
        // A claimed ticket is never sent again: its delivery only reports the earlier attempt.
        ordering.deliverResult(resumed.completion, latest).catch(() => {});
      },
      // Nothing owed can be told: the screen stays as it is.
      () => {},
    );
  }, [workspace, ordering]);

  // While a result shows, a ticket that never got its claim (the printer or the service was away) is
  // tried again, and at once when the network comes back; never from the press that leaves it.
  const wasOffline = useRef(!online);
  useEffect(() => {
    const cameBack = wasOffline.current && online;
    wasOffline.current = !online;
    if (result === null || result.kind === 'recovery' || result.kind === 'parked') return;
    const shown = result;
    let stopped = false;
    const over = () => stopped || leaving.current === shown;
    const retry = async () => {
      const latest = workspace.store.getState().snapshot;
      if (over() || !latest || !(await ordering.ticketOwed(shown, latest)) || over()) return;
      ordering.deliverResult(shown, latest).catch(() => {});
    };
    if (cameBack) void retry().catch(() => {});
    const timer = setInterval(() => void retry().catch(() => {}), OWED_TICKET_RETRY_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [result, online, workspace, ordering]);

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

  // Each new order, view change or result starts the idle time afresh.
  useEffect(() => {
    lastActivity.current = ordering.now();
    setCountdown(null);
  }, [order.id, checkoutOpen, result, ordering]);

  const idleActive = order.lines.length > 0 && !checkoutOpen && result === null && settled && !locked && !resetFailed;
  useEffect(() => {
    if (!idleActive) return;
    const timer = setInterval(() => {
      if (workspace.store.getState().pending > 0 || document.querySelector('.orvix-unlock-form')) return;
      const left = idleSecondsLeft(ordering.now(), lastActivity.current);
      if (left <= 0) {
        void reset(true);
      } else if (left <= COUNTDOWN_FROM_SECONDS) {
        setDialog(null);
        setCountdown(left);
      }
    }, IDLE_TICK_MS);
    return () => clearInterval(timer);
  }, [idleActive, workspace, ordering, reset]);

  const returnActive = result !== null && !resetFailed && pending === 0 && !locked;
  useEffect(() => {
    if (!returnActive) return;
    const timer = setInterval(() => {
      if (ordering.now() - lastActivity.current > RESULT_RETURN_MS) void reset(false);
    }, IDLE_TICK_MS);
    return () => clearInterval(timer);
  }, [returnActive, ordering, reset]);

  const openCheckout = useCallback(() => {
    setDialog(null);
    setCheckoutOpen(true);
  }, []);

  const onComplete = useCallback((completion: CheckoutCompletion) => {
    setLocked(false);
    setResult(completion);
  }, []);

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
  const onCancel = useCallback(() => void reset(true), [reset]);
  const { refresh } = pricing;
  const onRetry = useCallback(() => void refresh(), [refresh]);
  const orderActions = { onQuantity, onRemove, onNote };

  let view: ReactNode;
  if (result !== null) {
    view = <ResultView result={result} disabled={resetting || pending > 0} onDone={() => void reset(false)} />;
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
          category={category}
          search={search}
          searchOpen={searchOpen}
          visibleCount={visibleCount}
          onCategory={(chosen) => {
            setCategory(chosen);
            setVisibleCount(PRODUCTS_PER_STEP);
          }}
          onSearch={(text) => {
            setSearch(text);
            setVisibleCount(PRODUCTS_PER_STEP);
          }}
          onSearchOpen={(open) => {
            setSearchOpen(open);
            setSearch('');
            setVisibleCount(PRODUCTS_PER_STEP);
          }}
          onMore={() => setVisibleCount((count) => count + PRODUCTS_PER_STEP)}
          onClearFilters={() => {
            setSearch('');
            setCategory('');
            setVisibleCount(PRODUCTS_PER_STEP);
          }}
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
        onCancelOrder={() => void reset(true)}
        {...orderActions}
      />
    </main>
  );
}
