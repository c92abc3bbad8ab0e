// Sales domain: records, money, payment allocation, tax engine and order totals.
export * from './values';
export { DomainError, RecordValidationError, parseRecord, type ValidationIssue } from './errors';
export { isPortableImageDataUrl, MAX_PORTABLE_IMAGE_BYTES } from './imageDataUrl';
export { isOrvixBannerImage, MAX_BANNER_BYTES, MAX_BANNER_WIDTH, MAX_BANNER_HEIGHT } from './bannerImage';
export * from './product';
export * from './customer';
export * from './order';
export * from './presentation';
export * from './totalsRecord';
export * from './payment';
export * from './actor';
export * from './shift';
export * from './sale';
export * from './settings';
export * from './discountApproval';
export * from './quote';
export * from './audit';
export * from './cashControl';
export * from './stockMovement';
export * from './settledTombstone';
export * from './snapshot';
export { assertCents, sumCents, CENTS_MESSAGE } from './cents';
export {
  allocatePayment,
  normalisePaymentParts,
  checkCustomerCredit,
  PAYMENT_MESSAGES,
  type Allocation,
  type NormalisedPart,
} from './paymentAllocation';
export { paymentHistory, paidCents, balanceDueCents, creditPortionCents, outstandingCreditCents } from './paymentHistory';
export { totalsFromTaxQuote, reconcileStoredTotals, TAX_QUOTE_MESSAGES, type QuoteLineRef } from './taxQuote';
export { calculateTaxes } from './taxEngine';
export { distributeLargestRemainder } from './largestRemainder';
export { type Rational, rational } from './rational';
export {
  TaxCalculationError,
  TAX_MESSAGES,
  type TaxRule,
  type TaxRate,
  type TaxLineInput,
  type TaxCustomer,
  type TaxOptions,
  type TaxCalculation,
  type TaxCalculationLine,
  type TaxLineId,
} from './taxTypes';
export {
  checkedAmount,
  mulDivHalfUp,
  orderTotals,
  currentOrderTotals,
  storedSaleTotals,
  AMOUNT_OUT_OF_RANGE_MESSAGE,
  INVALID_DIVISOR_MESSAGE,
  type FiscalVersion,
} from './orderTotals';
export { DEFAULT_TIME_ZONE, formatMoment, formatMoney, formatTaxRate, type MomentStyle } from './format';
