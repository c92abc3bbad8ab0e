// The service reports debit cards apart from credit cards; both are card payments. Reconciliation and
// sale completion read this one list so a debit payment that reconciles also completes its sale.
export const CARD_PAYMENT_METHODS: readonly string[] = Object.freeze(['card', 'debit']);

export function isCardPaymentMethod(method: string): boolean {
  return CARD_PAYMENT_METHODS.includes(method);
}
