// A checkout controller whose state a test or the gallery sets by hand, and whose operations only
// record that they were asked. Test-only.
import { createStore } from 'zustand/vanilla';
import type { CheckoutPreview, Workspace } from '../../../workspace';
import { initialCheckoutState, type CheckoutState } from '../checkoutState';
import type { CheckoutScreenController, CheckoutServices } from '../checkoutServices';

export type CheckoutOperation = 'initialize' | 'start' | 'assist' | 'check' | 'cancel' | 'archiveForReview' | 'counter' | 'simulate';

export interface ScriptedCheckout extends CheckoutScreenController {
  /** Every operation asked, in order. */
  readonly asked: CheckoutOperation[];
  /** What an operation does besides being recorded. */
  script: Partial<Record<CheckoutOperation, (controller: ScriptedCheckout) => Promise<void> | void>>;
}

export function scriptedCheckout(
  mode: CheckoutScreenController['mode'],
  state: Partial<CheckoutState> = {},
  orderId = '00000000-0000-4000-8000-0000000c0ffe',
): ScriptedCheckout {
  const asked: CheckoutOperation[] = [];
  const operation =
    (name: CheckoutOperation) =>
    async (..._args: unknown[]): Promise<void> => {
      asked.push(name);
      await controller.script[name]?.(controller);
    };
  const controller: ScriptedCheckout = {
    store: createStore<CheckoutState>()(() => ({ ...initialCheckoutState, ...state })),
    orderId,
    mode,
    asked,
    script: {},
    initialize: operation('initialize'),
    start: operation('start') as (preview: CheckoutPreview) => Promise<void>,
    assist: operation('assist') as (preview: CheckoutPreview) => Promise<void>,
    check: operation('check'),
    cancel: operation('cancel'),
    archiveForReview: operation('archiveForReview'),
    counter: operation('counter'),
    simulate: operation('simulate'),
  };
  return controller;
}

/**
 * The checkout services of a demo workspace in terminal mode: each checkout the screen opens is scripted
 * and handed to `opened`; every delivery finds its scope unchanged.
 */
export function scriptedDemoServices(workspace: Workspace, opened: (controller: ScriptedCheckout) => void): CheckoutServices {
  return {
    activeWorkspace: () => workspace,
    controllerFor: () => {
      const controller = scriptedCheckout('demo', { initialized: true, locked: false }, workspace.store.getState().snapshot!.currentOrder.id);
      opened(controller);
      return controller;
    },
    counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
    receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
  };
}
