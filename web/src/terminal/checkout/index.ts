// The terminal's checkout: the controller of one order's payment, its screen and the ticket notice.
export {
  OrvixCheckoutController,
  UNLOCKED_FAILURE_TEXT,
  LOCKED_FAILURE_TEXT,
  POS_UNAVAILABLE_TEXT,
  ORDER_CHANGED_TEXT,
  SESSION_UNAVAILABLE_TEXT,
  WORKSPACE_CHANGED_TEXT,
  CHARGE_UNAVAILABLE_TEXT,
  PAYMENT_MISMATCH_TEXT,
  COUNTER_JOURNALLED_TEXT,
  INTENT_JOURNALLED_TEXT,
  NO_TERMINAL_TEXT,
  TICKET_UNCONFIRMED_TEXT,
  PAYMENT_CHECK_WINDOW_MS,
  type CheckoutDependencies,
} from './orvixCheckoutController';
export { initialCheckoutState, type CheckoutState, type CheckoutCompletion } from './checkoutState';
export { checkoutControllerFor } from './checkoutControllerFor';
export {
  CheckoutServicesContext,
  useCheckoutServices,
  CHECKOUT_SERVICES_MISSING_TEXT,
  type CheckoutServices,
  type CheckoutScreenController,
  type DeliveryScopeCheck,
} from './checkoutServices';
export { checkoutDependencies, pageCheckoutServices, type CheckoutPrinting } from './checkoutWiring';
export { lockedStatusText } from './lockedStatusText';
export { OrvixCheckoutScreen, PAYMENT_CHECK_INTERVAL_MS, CHECKOUT_TITLE, type OrvixCheckoutScreenProps } from './OrvixCheckoutScreen';
export {
  ReceiptStatusNotice,
  PREPARING_TICKET_TEXT,
  COLLECT_TICKET_TEXT,
  COUNTER_TICKET_HELP_TEXT,
  SALE_TICKET_HELP_TEXT,
  type ReceiptStatusNoticeProps,
} from './ReceiptStatusNotice';
export { pageCheckout } from './pageCheckout';
export {
  counterReceiptOf,
  claimOfCompletion,
  resumeAfterStart,
  RESTART_SCAN_LIMIT,
  type DeliveryClaimQuery,
  type ResumedResult,
} from './undeliveredResult';
export {
  createStaffReview,
  parkedNote,
  parkedReviewKey,
  staffReview,
  ticketNote,
  ticketReviewKey,
  ticketReviewReason,
  STAFF_REVIEW_PREFIX,
  type StaffReview,
  type StaffReviewEntry,
  type StaffReviewNote,
  type StaffReviewReason,
} from './staffReview';
