// @vitest-environment jsdom-after-start
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Sale } from '../../domain';
import { counterStatusKey, deliveryStatusStore, type CounterTicketInput, type DeliveryStatus } from '../../printing';
import { Workspace } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import { CheckoutServicesContext, type CheckoutServices } from './checkoutServices';
import {
  COLLECT_TICKET_TEXT,
  COUNTER_TICKET_HELP_TEXT,
  PREPARING_TICKET_TEXT,
  ReceiptStatusNotice,
  SALE_TICKET_HELP_TEXT,
} from './ReceiptStatusNotice';

const SCOPE_CHANGED = 'El espacio o la caja cambió. Abre el comprobante desde su venta.';
const sale = { id: '00000000-0000-4000-8000-00000000d001' } as Sale;
const counter = { order: { id: '00000000-0000-4000-8000-00000000d002' } } as CounterTicketInput;

let scopeFailure: string | null;

async function showNotice(props: { sale: Sale } | { counter: CounterTicketInput }) {
  const snapshot = testSnapshot();
  const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, null);
  await workspace.initialize();
  const check = () => ({
    assertCurrentScope: () => {
      if (scopeFailure) throw new Error(scopeFailure);
    },
  });
  const services: CheckoutServices = {
    activeWorkspace: () => workspace,
    controllerFor: () => {
      throw new Error('not used');
    },
    counterDeliveryContext: check,
    receiptDeliveryContext: check,
  };
  return render(
    <CheckoutServicesContext value={services}>
      <ReceiptStatusNotice {...props} />
    </CheckoutServicesContext>,
  );
}

function post(key: string, status: Partial<DeliveryStatus> & Pick<DeliveryStatus, 'status'>) {
  act(() => deliveryStatusStore.getState().setDeliveryStatus(key, { destination: 'thermal', ...status }));
}

beforeEach(() => {
  scopeFailure = null;
  deliveryStatusStore.setState({ entries: new Map() });
});
afterEach(cleanup);

describe('ReceiptStatusNotice', () => {
  it.each([
    ['preparing', PREPARING_TICKET_TEXT, PREPARING_TICKET_TEXT, 'status'],
    ['accepted', COLLECT_TICKET_TEXT, COLLECT_TICKET_TEXT, 'status'],
    ['error', SALE_TICKET_HELP_TEXT, COUNTER_TICKET_HELP_TEXT, 'alert'],
    ['unavailable', SALE_TICKET_HELP_TEXT, COUNTER_TICKET_HELP_TEXT, 'status'],
    ['available', SALE_TICKET_HELP_TEXT, COUNTER_TICKET_HELP_TEXT, 'status'],
  ] as const)('tells about a %s ticket of a sale and of a counter order', async (status, saleText, counterText, role) => {
    await showNotice({ sale });
    post(sale.id, { status });
    expect(screen.getByRole(role).textContent).toBe(saleText);
    cleanup();
    await showNotice({ counter });
    post(counterStatusKey(counter.order.id), { status });
    expect(screen.getByRole(role).textContent).toBe(counterText);
  });

  it('shows nothing without a delivery, for a delivery of another scope, or for a document of another scope', async () => {
    const { container } = await showNotice({ counter });
    expect(container.textContent).toBe('');
    scopeFailure = SCOPE_CHANGED;
    post(counterStatusKey(counter.order.id), { status: 'accepted' });
    expect(container.textContent).toBe('');

    scopeFailure = null;
    post(counterStatusKey(counter.order.id), {
      status: 'pdf',
      destination: 'pdf',
      assertCurrentScope: () => {
        throw new Error(SCOPE_CHANGED);
      },
    });
    expect(container.textContent).toBe('');
  });
});
