import type { Workspace } from '../../workspace';
import { OrvixCheckoutController, type CheckoutDependencies } from './orvixCheckoutController';

// Held weakly: a discarded workspace takes its controller with it.
const controllers = new WeakMap<Workspace, OrvixCheckoutController>();

/**
 * The checkout of the workspace's current order. Coming back to the same order finds the same
 * controller, with its lock, payment and error; a new order gets a fresh one.
 */
export function checkoutControllerFor(workspace: Workspace, deps: CheckoutDependencies): OrvixCheckoutController {
  const kept = controllers.get(workspace);
  if (kept && kept.orderId === workspace.store.getState().snapshot?.currentOrder.id) return kept;
  const controller = new OrvixCheckoutController(workspace, deps);
  controllers.set(workspace, controller);
  return controller;
}
