import { useStore } from 'zustand';
import type { Sale } from '../../domain';
import { counterStatusKey, deliveryStatusStore, type CounterTicketInput, type DeliveryStatus } from '../../printing';
import { useCheckoutServices, type DeliveryScopeCheck } from './checkoutServices';

export const PREPARING_TICKET_TEXT = 'Preparando tu ticket…';
export const COLLECT_TICKET_TEXT = 'Recoge tu ticket en la impresora.';
export const COUNTER_TICKET_HELP_TEXT = 'Tu pedido está guardado. Si necesitas el ticket, pide ayuda al personal con este número.';
export const SALE_TICKET_HELP_TEXT = 'Tu pago está registrado. Pide tu comprobante al personal.';

export type ReceiptStatusNoticeProps = { counter: CounterTicketInput; sale?: never } | { sale: Sale; counter?: never };

function passes(check: () => void): boolean {
  try {
    check();
    return true;
  } catch {
    return false;
  }
}

/** Whether the ticket of a paid sale or of a pay-at-counter order is being printed. */
export function ReceiptStatusNotice(props: ReceiptStatusNoticeProps) {
  const services = useCheckoutServices();
  const key = props.counter ? counterStatusKey(props.counter.order.id) : props.sale.id;
  const entry: DeliveryStatus | undefined = useStore(deliveryStatusStore, (state) => state.entries.get(key));
  const snapshot = useStore(services.activeWorkspace().store, (state) => state.snapshot);
  if (!entry || !snapshot) return null;

  const context = (): DeliveryScopeCheck =>
    props.counter
      ? services.counterDeliveryContext(props.counter, snapshot)
      : services.receiptDeliveryContext(props.sale, snapshot);
  if (!passes(() => context().assertCurrentScope())) return null;
  const ownCheck = entry.assertCurrentScope;
  if (entry.status === 'pdf' && ownCheck && !passes(ownCheck)) return null;

  const help = props.counter ? COUNTER_TICKET_HELP_TEXT : SALE_TICKET_HELP_TEXT;
  return (
    <div className="orvix-receipt">
      {entry.status === 'preparing' ? (
        <p role="status">{PREPARING_TICKET_TEXT}</p>
      ) : entry.status === 'accepted' ? (
        <p role="status">{COLLECT_TICKET_TEXT}</p>
      ) : (
        <p role={entry.status === 'error' ? 'alert' : 'status'}>{help}</p>
      )}
    </div>
  );
}
