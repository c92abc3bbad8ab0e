// The service reports card payments under several methods, debit cards apart from credit cards. Sale
// completion, reconciliation of card charges and the receipt checks read this one list, so a debit
// payment that reconciles also completes its sale.
export const CARD_PAYMENT_METHODS: readonly string[] = Object.freeze(['card', 'debit', 'debit_card', 'credit_card']);

export function isCardPaymentMethod(method: string): boolean {
  return CARD_PAYMENT_METHODS.includes(method);
}
