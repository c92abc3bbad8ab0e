import type { CheckoutState } from './checkoutState';

export const PROVIDER_REPORTS_PAYMENT_TEXT =
  'El proveedor informa un pago. Estamos comprobando su registro en Quolvane; no vuelvas a pagar.';
export const CANCELLATION_REVIEW_TEXT =
  'La cancelación necesita revisión del personal. Conservamos tu pedido y el intento de pago.';
export const CHECKING_CANCELLATION_TEXT =
  'Estamos comprobando la cancelación. El pedido se cerrará cuando el estado del pago esté confirmado.';
export const PAYMENT_CONFIRMED_TEXT = 'El pago está confirmado. Completa la recuperación del pedido.';
export const PAYMENT_DECLINED_TEXT = 'El pago no fue aprobado. Pide ayuda al personal para continuar con este pedido.';
export const PAYMENT_PENDING_TEXT =
  'El resultado del pago está pendiente de confirmar. Puedes consultar su estado o solicitar la cancelación.';
export const ORDER_NEEDS_CHECK_TEXT = 'Este pedido necesita comprobarse antes de continuar. Pide ayuda al personal.';

type StatusInput = Pick<CheckoutState, 'recoveryStatus' | 'cancelRequested' | 'payment'>;

/** What the customer reads about a locked order; the first rule that holds decides. */
export function lockedStatusText({ recoveryStatus, cancelRequested, payment }: StatusInput): string {
  const approved = payment?.status === 'approved';
  if (recoveryStatus === 'paid' && !approved) return PROVIDER_REPORTS_PAYMENT_TEXT;
  if (cancelRequested && recoveryStatus === 'needs_review') return CANCELLATION_REVIEW_TEXT;
  if (cancelRequested) return CHECKING_CANCELLATION_TEXT;
  if (approved) return PAYMENT_CONFIRMED_TEXT;
  if (payment?.status === 'declined') return PAYMENT_DECLINED_TEXT;
  if (payment) return PAYMENT_PENDING_TEXT;
  return ORDER_NEEDS_CHECK_TEXT;
}
