import { createContext, useContext } from 'react';
import type { Sale, WorkspaceSnapshot } from '../../domain';
import type { CounterTicketInput } from '../../printing';
import type { Workspace } from '../../workspace';
import type { OrvixCheckoutController } from './orvixCheckoutController';

export const CHECKOUT_SERVICES_MISSING_TEXT = 'La pantalla de pago no tiene sus servicios.';

/** What the checkout screen reads and asks of a controller. */
export type CheckoutScreenController = Pick<
  OrvixCheckoutController,
  'store' | 'orderId' | 'mode' | 'initialize' | 'start' | 'assist' | 'check' | 'cancel' | 'archiveForReview' | 'counter' | 'simulate'
>;

/** A delivery's check that the workspace it started in is still the current one. */
export interface DeliveryScopeCheck {
  assertCurrentScope(): void;
}

/** Where the checkout screen and the ticket notice find the page's workspace, controllers and deliveries. */
export interface CheckoutServices {
  activeWorkspace(): Workspace;
  controllerFor(workspace: Workspace): CheckoutScreenController;
  counterDeliveryContext(input: CounterTicketInput, snapshot: WorkspaceSnapshot): DeliveryScopeCheck;
  receiptDeliveryContext(sale: Sale, snapshot: WorkspaceSnapshot): DeliveryScopeCheck;
}

export const CheckoutServicesContext = createContext<CheckoutServices | null>(null);

export function useCheckoutServices(): CheckoutServices {
  const services = useContext(CheckoutServicesContext);
  if (!services) throw new Error(CHECKOUT_SERVICES_MISSING_TEXT);
  return services;
}
