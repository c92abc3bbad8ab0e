import { ArrowLeft, CreditCard, LoaderCircle, RefreshCw, Store } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { formatMoney } from '../../domain';
import { operatorLock, useOperatorLock } from '../../operatorLock';
import { useServerPricePreview } from '../../ui';
import { errorMessage, type Workspace } from '../../workspace';
import type { CheckoutCompletion } from './checkoutState';
import { useCheckoutServices, type CheckoutScreenController } from './checkoutServices';
import { lockedStatusText } from './lockedStatusText';
import { payableHere } from './paymentAvailability';

export const CHECKOUT_TITLE = '¿Cómo quieres pagar?';
export const BACK_TO_ORDER_TEXT = 'Volver al pedido';
export const UPDATING_TOTAL_TEXT = 'Actualizando importe…';
export const DEMO_HINT_TEXT = 'Demostración. No se realizará ningún cobro real.';
export const REQUEST_HELP_TEXT = 'Solicitar ayuda al personal';
export const ASSISTED_TEXT = 'Asistencia del operador para este pedido. Se conserva su identidad y sus importes.';
export const RETRY_AFTER_DECLINE_TEXT = 'Nuevo intento tras rechazo';
export const CONTINUE_PREPARED_TEXT = 'Continuar cobro preparado';
export const KEEP_FOR_REVIEW_HINT_TEXT =
  'Si la terminal no responde, conserva este intento para revisión y libera el autoservicio. Esto no confirma la cancelación del pago ni autoriza cobrarlo de nuevo.';
export const KEEP_FOR_REVIEW_TEXT = 'Conservar para revisión y continuar';
export const END_ASSISTANCE_TEXT = 'Terminar asistencia';
export const CHECKING_ORDER_TEXT = 'Comprobando el pedido…';
export const COUNTER_PENDING_TEXT =
  'El envío a caja está pendiente de confirmación. No vuelvas a pagar ni cambies este pedido.';
export const CHECK_FOR_COUNTER_TEXT = 'Comprobar pedido para caja';
export const DO_NOT_PAY_AGAIN_TEXT = 'No vuelvas a pagar ni entregues este pedido en otra caja mientras se comprueba.';
export const CHECK_PAYMENT_TEXT = 'Comprobar pago';
export const CHECK_CANCELLATION_TEXT = 'Comprobar cancelación';
export const CANCEL_ORDER_TEXT = 'Cancelar pedido';
export const PAY_BY_CARD_TEXT = 'Pagar con tarjeta';
export const SIMULATE_PAYMENT_TEXT = 'Simular pago';
export const PREPARED_NOT_CHARGED_TEXT =
  'Tu pedido quedó listo para pagar y no se hizo ningún cargo. Puedes pagarlo con tarjeta o cancelarlo.';
export const PAY_AT_COUNTER_TEXT = 'Pagar en caja';
export const PAY_AT_COUNTER_HINT_TEXT = 'Pagar en caja guarda tu pedido pendiente. El personal recibirá el pago en caja.';
export const NOT_PAYABLE_HERE_TEXT = 'El pago en esta pantalla no está disponible. Puedes llevar tu pedido a caja.';
export const NO_CARD_TERMINAL_TEXT = 'El pago con terminal no está disponible aquí. Puedes pagar en caja.';
export const CHECK_ORDER_TEXT = 'Comprobar pedido';
export const TOTAL_FAILED_TEXT = 'No pudimos actualizar el importe del pago.';
export const REFRESH_TOTAL_TEXT = 'Actualizar importe';
export const PROCESSING_TEXT = 'Procesando. Espera un momento…';

/** How often an unconfirmed payment is checked while its window lasts. */
export const PAYMENT_CHECK_INTERVAL_MS = 2_000;

const TITLE_ID = 'orvix-checkout-title';

export interface OrvixCheckoutScreenProps {
  onBack(): void;
  onComplete(completion: CheckoutCompletion): void;
  onLockChange?(locked: boolean): void;
}

type Taken = { controller: CheckoutScreenController; workspace: Workspace } | { failure: string };

/** The customer's "¿Cómo quieres pagar?" screen over the checkout of the current order. */
export function OrvixCheckoutScreen(props: OrvixCheckoutScreenProps) {
  const services = useCheckoutServices();
  // Taken once: leaving and coming back to the same order finds the same controller anyway.
  const [taken] = useState<Taken>(() => {
    const workspace = services.activeWorkspace();
    try {
      return { controller: services.controllerFor(workspace), workspace };
    } catch (failure) {
      return { failure: errorMessage(failure) };
    }
  });
  if ('failure' in taken) {
    return (
      <section className="orvix-checkout" aria-labelledby={TITLE_ID}>
        <div className="orvix-checkout-card">
          <h1 id={TITLE_ID}>{CHECKOUT_TITLE}</h1>
          <p className="orvix-checkout-error" role="alert">
            {taken.failure}
          </p>
        </div>
      </section>
    );
  }
  return <CheckoutView {...props} controller={taken.controller} workspace={taken.workspace} />;
}

interface CheckoutViewProps extends OrvixCheckoutScreenProps {
  controller: CheckoutScreenController;
  workspace: Workspace;
}

/** Starts the card charge of the order's preview. */
function PayByCardButton({ disabled, onPay }: { disabled: boolean; onPay: () => void }) {
  return (
    <button type="button" className="orvix-primary" disabled={disabled} onClick={onPay}>
      <CreditCard aria-hidden="true" />
      {PAY_BY_CARD_TEXT}
    </button>
  );
}

function CheckoutView({ controller, workspace, onBack, onComplete, onLockChange }: CheckoutViewProps) {
  const state = useStore(controller.store);
  const pending = useStore(workspace.store, (workspaceState) => workspaceState.pending);
  const readOnly = useStore(workspace.store, (workspaceState) => workspaceState.readOnlyReason !== undefined);
  const snapshot = useStore(workspace.store, (workspaceState) => workspaceState.snapshot);
  const assistanceOrderId = useOperatorLock((lock) => lock.assistanceOrderId);
  const unlockRequired = useOperatorLock((lock) => lock.unlockRequired);
  const pricing = useServerPricePreview();
  const { busy, locked, initialized, completion, pollUntil, error, payment, counterPending, cancelRequested } = state;

  useEffect(() => {
    void controller.initialize();
  }, [controller]);

  // One check at a time: the next wait starts once the last check has ended. The operator's PIN
  // dialog pauses the checks, so a check never ends the window under it.
  useEffect(() => {
    if (pollUntil === 0 || busy || completion || unlockRequired) return;
    const left = pollUntil - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => void controller.check(), Math.min(PAYMENT_CHECK_INTERVAL_MS, left));
    return () => clearTimeout(timer);
  }, [controller, pollUntil, busy, completion, unlockRequired]);

  useEffect(() => {
    onLockChange?.(locked || busy);
  }, [onLockChange, locked, busy]);

  const reported = useRef<CheckoutCompletion | null>(null);
  useEffect(() => {
    if (!completion || completion === reported.current) return;
    reported.current = completion;
    onComplete(completion);
  }, [completion, onComplete]);

  const live = controller.mode === 'live';
  const demo = controller.mode === 'demo';
  const working = busy || pending > 0;
  const blocked = working || readOnly;
  const preview = pricing.preview;
  const total = pricing.totals?.totalCents;
  const canPay = pricing.ready && total !== undefined && snapshot !== null && payableHere(snapshot, workspace.live) && !blocked;
  const assisted = assistanceOrderId === controller.orderId;
  const declined = payment?.status === 'declined';
  const chargeHeld = payment?.status === 'approved' || state.recoveryStatus === 'paid';
  // An order with nothing in it has nothing for the counter to collect.
  const emptyOrder = (snapshot?.currentOrder.lines.length ?? 0) === 0;
  // While the customer's own payment runs, the order it locked shows that payment's progress.
  const foundLocked = locked && !state.lockedByAction;

  const requestHelp = () => {
    try {
      operatorLock.requestAssistance(controller.orderId);
    } catch {
      // The lock refuses a request whose order or session changed; nothing opens.
    }
  };

  return (
    <section className="orvix-checkout" aria-labelledby={TITLE_ID} aria-busy={working}>
      <button
        type="button"
        className="orvix-secondary orvix-checkout-back"
        disabled={locked || blocked}
        onClick={onBack}
      >
        <ArrowLeft aria-hidden="true" />
        {BACK_TO_ORDER_TEXT}
      </button>
      <div className="orvix-checkout-card">
        <h1 id={TITLE_ID}>{CHECKOUT_TITLE}</h1>
        <p className="orvix-checkout-total">{total === undefined ? UPDATING_TOTAL_TEXT : formatMoney(total)}</p>
        {demo ? <p className="orvix-checkout-hint">{DEMO_HINT_TEXT}</p> : null}
        {error ? (
          <p className="orvix-checkout-error" role="alert">
            {error}
          </p>
        ) : null}

        {foundLocked && !completion ? (
          <div className="orvix-checkout-assistance">
            {assisted ? (
              <>
                <p>{ASSISTED_TEXT}</p>
                {!counterPending && !cancelRequested && (!payment || declined) ? (
                  <button
                    type="button"
                    className="orvix-secondary"
                    disabled={!canPay || !preview}
                    onClick={() => preview && void controller.assist(preview)}
                  >
                    {declined ? RETRY_AFTER_DECLINE_TEXT : CONTINUE_PREPARED_TEXT}
                  </button>
                ) : null}
                {!counterPending ? (
                  <>
                    <p className="orvix-checkout-hint">{KEEP_FOR_REVIEW_HINT_TEXT}</p>
                    <button
                      type="button"
                      className="orvix-secondary"
                      disabled={working}
                      onClick={() => void controller.archiveForReview()}
                    >
                      {KEEP_FOR_REVIEW_TEXT}
                    </button>
                  </>
                ) : null}
                <button type="button" className="orvix-secondary" disabled={working} onClick={() => operatorLock.revokeAssistance()}>
                  {END_ASSISTANCE_TEXT}
                </button>
              </>
            ) : (
              <button type="button" className="orvix-secondary" disabled={working} onClick={requestHelp}>
                {REQUEST_HELP_TEXT}
              </button>
            )}
          </div>
        ) : null}

        {!initialized && !error ? (
          <p role="status">
            <LoaderCircle aria-hidden="true" />
            {CHECKING_ORDER_TEXT}
          </p>
        ) : null}

        {counterPending ? (
          <div className="orvix-checkout-pending">
            <p role="status">{COUNTER_PENDING_TEXT}</p>
            <button type="button" className="orvix-primary" disabled={blocked} onClick={() => void controller.counter(preview)}>
              {CHECK_FOR_COUNTER_TEXT}
            </button>
          </div>
        ) : initialized && locked && state.preparedOnly && !payment && !cancelRequested ? (
          <div className="orvix-checkout-pending">
            <p role="status">{PREPARED_NOT_CHARGED_TEXT}</p>
            {state.terminal ? (
              <PayByCardButton disabled={!canPay || !preview} onPay={() => preview && void controller.start(preview)} />
            ) : null}
            <button type="button" className="orvix-secondary" disabled={blocked} onClick={() => void controller.cancel()}>
              {CANCEL_ORDER_TEXT}
            </button>
          </div>
        ) : initialized && foundLocked ? (
          <div className="orvix-checkout-pending">
            <p role="status">{lockedStatusText(state)}</p>
            <p>{DO_NOT_PAY_AGAIN_TEXT}</p>
            <button type="button" className="orvix-primary" disabled={blocked} onClick={() => void controller.check()}>
              <RefreshCw aria-hidden="true" />
              {CHECK_PAYMENT_TEXT}
            </button>
            <button
              type="button"
              className="orvix-secondary"
              disabled={blocked || chargeHeld}
              onClick={() => void (cancelRequested ? controller.check() : controller.cancel())}
            >
              {cancelRequested ? CHECK_CANCELLATION_TEXT : CANCEL_ORDER_TEXT}
            </button>
          </div>
        ) : initialized ? (
          <div className="orvix-checkout-options">
            {live && state.terminal ? (
              <PayByCardButton disabled={!canPay || !preview} onPay={() => preview && void controller.start(preview)} />
            ) : null}
            {demo ? (
              <button type="button" className="orvix-primary" disabled={!canPay} onClick={() => void controller.simulate()}>
                <CreditCard aria-hidden="true" />
                {SIMULATE_PAYMENT_TEXT}
              </button>
            ) : null}
            <button
              type="button"
              className="orvix-secondary"
              disabled={blocked || emptyOrder || (live && !pricing.ready)}
              onClick={() => void controller.counter(preview)}
            >
              <Store aria-hidden="true" />
              {PAY_AT_COUNTER_TEXT}
            </button>
            <p className="orvix-checkout-hint">{PAY_AT_COUNTER_HINT_TEXT}</p>
            {snapshot && !payableHere(snapshot, workspace.live) ? <p role="status">{NOT_PAYABLE_HERE_TEXT}</p> : null}
            {live && !state.terminal ? <p>{NO_CARD_TERMINAL_TEXT}</p> : null}
          </div>
        ) : error ? (
          <button type="button" className="orvix-primary" disabled={blocked} onClick={() => void controller.initialize()}>
            <RefreshCw aria-hidden="true" />
            {CHECK_ORDER_TEXT}
          </button>
        ) : null}

        {live && !locked && pricing.error !== null ? (
          <div>
            <p role="alert">{TOTAL_FAILED_TEXT}</p>
            <button type="button" className="orvix-secondary" disabled={blocked} onClick={() => void pricing.refresh()}>
              {REFRESH_TOTAL_TEXT}
            </button>
          </div>
        ) : null}

        {working ? <p role="status">{PROCESSING_TEXT}</p> : null}
      </div>
    </section>
  );
}
