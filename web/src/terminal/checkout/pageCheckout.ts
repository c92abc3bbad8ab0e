import {
  counterDeliveryContext,
  deliverCounterTicket,
  deliverSaleReceipt,
  receiptDeliveryContext,
} from '../../printing';
import { cardTerminalIntents } from '../../gateway';
import type { CheckoutServices } from './checkoutServices';
import { pageCheckoutServices } from './checkoutWiring';

let services: CheckoutServices | null = null;

/** The checkout the page runs: the one card-charge service and the print-once deliveries. */
export function pageCheckout(): CheckoutServices {
  services ??= pageCheckoutServices(cardTerminalIntents(), {
    deliverSaleReceipt,
    deliverCounterTicket,
    counterDeliveryContext: (input, snapshot) => counterDeliveryContext(input, snapshot),
    receiptDeliveryContext: (sale, snapshot) => receiptDeliveryContext(sale, snapshot),
  });
  return services;
}
