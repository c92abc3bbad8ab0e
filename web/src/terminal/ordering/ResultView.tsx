import { ArrowRight, Check, Hourglass } from 'lucide-react';
import { COUNTER_TICKET_HELP_TEXT, ReceiptStatusNotice, SALE_TICKET_HELP_TEXT, type CheckoutCompletion } from '../checkout';
import { SuiteFooter } from './SuiteFooter';

export const RECOVERY_RESULT_LABEL = 'Resultado de la cancelación';
export const ORDER_RESULT_LABEL = 'Resultado del pedido';
export const ORDER_NUMBER_TITLE = 'Tu pedido';
export const BACK_HOME_TEXT = 'Volver al inicio ';
export const ANOTHER_ORDER_TEXT = 'Hacer otro pedido ';
export const COUNTER_PREFIX = 'Mostrador · ';
const NUMBER_PREFIX = '#';

const RECOVERY_TEXT =
  'Conserva este número. Si intentaste pagar, pide al personal que confirme el resultado antes de volver a hacerlo.';
const STAFF_EYEBROW = 'Atención del personal';
const REVIEW_HEADING = 'Pedido en revisión';
const PAID_HEADING = '¡Gracias por tu compra!';
const PAID_TEXT = 'Conserva el número de tu pedido. El personal te ayudará con la entrega.';

export interface ResultContent {
  label: string;
  eyebrow: string;
  heading: string;
  text: string;
  number: string;
  /** The branch of a counter order, shown as "Mostrador · " and its name. */
  counterBranch: string | null;
  button: string;
  /** The sign above: a check for a finished order, a waiting sign for one the staff must review. */
  mark: 'check' | 'review';
}

/** What the result view says for each way a checkout ends. */
export function resultContent(result: CheckoutCompletion): ResultContent {
  if (result.kind === 'parked') {
    return {
      label: RECOVERY_RESULT_LABEL,
      eyebrow: STAFF_EYEBROW,
      heading: REVIEW_HEADING,
      text: RECOVERY_TEXT,
      number: String(result.order.number),
      counterBranch: null,
      button: BACK_HOME_TEXT,
      mark: 'review',
    };
  }
  if (result.kind === 'recovery') {
    const canceled = result.record.outcome === 'canceledPos';
    return {
      label: RECOVERY_RESULT_LABEL,
      eyebrow: canceled ? 'Pedido cerrado' : STAFF_EYEBROW,
      heading: canceled ? 'Pedido cancelado' : REVIEW_HEADING,
      text: RECOVERY_TEXT,
      number: result.record.orderNumber,
      counterBranch: null,
      button: BACK_HOME_TEXT,
      mark: canceled ? 'check' : 'review',
    };
  }
  if (result.kind === 'counter') {
    const completed = result.order.orvix?.remoteHandoff?.status === 'completed';
    return {
      label: ORDER_RESULT_LABEL,
      eyebrow: completed ? 'Pedido atendido en caja' : 'Pedido guardado · Pendiente de pago',
      heading: completed ? 'Tu pedido ya fue atendido' : 'Tu pedido está listo para caja',
      text: completed
        ? 'El personal ya registró este pedido. Conserva su número para la entrega.'
        : 'Muestra este número al personal para pagar y continuar con tu pedido.',
      number: result.receipt.reference,
      counterBranch: result.order.scope.branchName,
      button: ANOTHER_ORDER_TEXT,
      mark: 'check',
    };
  }
  const { sale } = result;
  return {
    label: ORDER_RESULT_LABEL,
    eyebrow: sale.mode === 'demo' ? 'Pago de demostración' : 'Pago confirmado',
    heading: PAID_HEADING,
    text: PAID_TEXT,
    number: sale.remoteNumber ?? String(sale.order.number),
    counterBranch: null,
    button: ANOTHER_ORDER_TEXT,
    mark: 'check',
  };
}

export interface ResultViewProps {
  result: CheckoutCompletion;
  /** Shown again after a start: its ticket is the staff's to hand over, and never prints on its own. */
  shownAgain?: boolean;
  disabled: boolean;
  onDone(): void;
}

/** What a result shown again says about its ticket. */
function TicketFromStaff({ result }: { result: CheckoutCompletion }) {
  if (result.kind !== 'paid' && result.kind !== 'counter') return null;
  return (
    <div className="orvix-receipt">
      <p role="status">{result.kind === 'paid' ? SALE_TICKET_HELP_TEXT : COUNTER_TICKET_HELP_TEXT}</p>
    </div>
  );
}

/** The end of a checkout: the order's number and the way to the next order. */
export function ResultView({ result, shownAgain = false, disabled, onDone }: ResultViewProps) {
  const content = resultContent(result);
  const completedCounter = result.kind === 'counter' && result.order.orvix?.remoteHandoff?.status === 'completed';
  const inReview = content.mark === 'review';
  return (
    <section className="orvix-result" aria-label={content.label}>
      <span className={inReview ? 'orvix-result-mark is-review' : 'orvix-result-mark'} aria-hidden="true">
        {inReview ? <Hourglass /> : <Check />}
      </span>
      <p className="orvix-eyebrow">{content.eyebrow}</p>
      <h1>{content.heading}</h1>
      <p>{content.text}</p>
      <div className="orvix-order-number">
        <span>{ORDER_NUMBER_TITLE}</span>
        <strong>
          {NUMBER_PREFIX}
          {content.number}
        </strong>
      </div>
      {content.counterBranch !== null ? (
        <p className="orvix-counter-location">
          {COUNTER_PREFIX}
          {content.counterBranch}
        </p>
      ) : null}
      {shownAgain && !completedCounter ? <TicketFromStaff result={result} /> : null}
      {!shownAgain && result.kind === 'counter' && !completedCounter ? <ReceiptStatusNotice counter={result.receipt} /> : null}
      {!shownAgain && result.kind === 'paid' ? <ReceiptStatusNotice sale={result.sale} /> : null}
      <button type="button" className="orvix-primary" disabled={disabled} onClick={onDone}>
        {content.button}
        <ArrowRight aria-hidden="true" />
      </button>
      <SuiteFooter />
    </section>
  );
}
