import { ArrowLeft, ArrowRight, LockKeyhole, Pencil } from 'lucide-react';
import type { Order } from '../../domain';
import { MAX_ORVIX_NOTE_LENGTH } from '../../workspace';
import { OrderLineList } from './OrderLineList';
import { fulfillmentLabel } from './orderText';
import { CANCEL_ORDER_TEXT, CONTINUE_TO_PAY_TEXT, noteButtonText, ORDER_TITLE } from './OrvixOrderPanel';
import { OrvixDialog } from './OrvixDialog';

export const REVIEW_PRODUCTS_TEXT = 'Revisa tus productos';
export const KEEP_CHOOSING_TEXT = 'Seguir eligiendo';
export const NOTE_TITLE = 'Una nota para tu pedido';
export const NOTE_DESCRIPTION = 'Cuéntanos si hay algo que debamos saber.';
export const NOTE_FIELD_LABEL = 'Nota del pedido';
export const NOTE_PLACEHOLDER = 'Por ejemplo: sin azúcar';
export const SAVE_NOTE_TEXT = 'Guardar nota';
export const HELP_TITLE = 'Estamos para ayudarte';
export const HELP_DESCRIPTION = 'Pide ayuda al personal del establecimiento.';
export const HELP_TEXT = 'Puedes seguir eligiendo tus productos mientras te ayudan. Tu pedido permanece aquí.';
export const BACK_TO_ORDER_TEXT = 'Volver a mi pedido';
export const OPERATOR_ACCESS_TEXT = 'Acceso del operador';
export const IDLE_TITLE = '¿Sigues aquí?';
export const KEEP_ORDER_TEXT = 'Continuar con mi pedido';
const FULFILLMENT_SEPARATOR = ' · ';
const NOTE_ROWS = 4;

/** "Tu pedido se limpiará en 20 segundos para el siguiente cliente." */
export function idleDescription(seconds: number): string {
  return `Tu pedido se limpiará en ${seconds} segundos para el siguiente cliente.`;
}

export type OrderingDialog = 'order' | 'note' | 'help' | null;

export interface OrderingDialogsProps {
  dialog: OrderingDialog;
  /** Seconds shown by the idle dialog; null while it is not shown. */
  countdown: number | null;
  order: Order;
  busy: boolean;
  pending: number;
  totalReady: boolean;
  noteText: string;
  onNoteText(text: string): void;
  onClose(): void;
  onSaveNote(): void;
  onCheckout(): void;
  onOperator(): void;
  onKeepOrder(): void;
  onCancelOrder(): void;
  onQuantity(productId: string, delta: 1 | -1): void;
  onRemove(productId: string): void;
  onNote(): void;
}

/** The ordering screen's dialogs; at most one shows. */
export function OrderingDialogs(props: OrderingDialogsProps) {
  const { dialog, order, busy } = props;
  if (dialog === 'order') {
    const label = fulfillmentLabel(order);
    return (
      <OrvixDialog
        title={ORDER_TITLE}
        description={(label !== '' ? label + FULFILLMENT_SEPARATOR : '') + REVIEW_PRODUCTS_TEXT}
        onClose={props.onClose}
        busy={busy}
        className="orvix-cart-dialog"
      >
        <OrderLineList order={order} busy={busy} onQuantity={props.onQuantity} onRemove={props.onRemove} />
        <button type="button" className="orvix-note-button" disabled={busy} onClick={props.onNote}>
          <Pencil aria-hidden="true" />
          {noteButtonText(order)}
        </button>
        <div className="orvix-dialog-actions">
          <button type="button" className="orvix-secondary" onClick={props.onClose}>
            <ArrowLeft aria-hidden="true" />
            {KEEP_CHOOSING_TEXT}
          </button>
          <button
            type="button"
            className="orvix-primary"
            disabled={busy || order.lines.length === 0 || !props.totalReady}
            onClick={props.onCheckout}
          >
            {CONTINUE_TO_PAY_TEXT}
            <ArrowRight aria-hidden="true" />
          </button>
        </div>
      </OrvixDialog>
    );
  }
  if (dialog === 'note') {
    const saving = props.pending > 0;
    return (
      <OrvixDialog title={NOTE_TITLE} description={NOTE_DESCRIPTION} onClose={props.onClose} busy={saving}>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            props.onSaveNote();
          }}
        >
          <label className="orvix-note-field">
            <span>{NOTE_FIELD_LABEL}</span>
            <textarea
              rows={NOTE_ROWS}
              maxLength={MAX_ORVIX_NOTE_LENGTH}
              placeholder={NOTE_PLACEHOLDER}
              value={props.noteText}
              autoFocus
              onChange={(event) => props.onNoteText(event.target.value)}
            />
          </label>
          <button type="submit" className="orvix-primary" disabled={busy}>
            {SAVE_NOTE_TEXT}
          </button>
        </form>
      </OrvixDialog>
    );
  }
  if (dialog === 'help') {
    return (
      <OrvixDialog title={HELP_TITLE} description={HELP_DESCRIPTION} onClose={props.onClose}>
        <p className="orvix-help-copy">{HELP_TEXT}</p>
        <div className="orvix-dialog-actions">
          <button type="button" className="orvix-secondary" onClick={props.onClose}>
            {BACK_TO_ORDER_TEXT}
          </button>
          <button type="button" className="orvix-operator-link" onClick={props.onOperator}>
            <LockKeyhole aria-hidden="true" />
            {OPERATOR_ACCESS_TEXT}
          </button>
        </div>
      </OrvixDialog>
    );
  }
  if (props.countdown !== null) {
    return (
      <OrvixDialog title={IDLE_TITLE} description={idleDescription(props.countdown)} onClose={props.onKeepOrder} className="orvix-idle-dialog">
        <div className="orvix-dialog-actions">
          <button type="button" className="orvix-primary" onClick={props.onKeepOrder}>
            {KEEP_ORDER_TEXT}
          </button>
          <button type="button" className="orvix-cancel-button" disabled={busy} onClick={props.onCancelOrder}>
            {CANCEL_ORDER_TEXT}
          </button>
        </div>
      </OrvixDialog>
    );
  }
  return null;
}
