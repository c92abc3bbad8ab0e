// @vitest-environment jsdom-after-start
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentOrderTotals, type WorkspaceSnapshot } from '../../domain';
import { line, order, SCOPE } from '../../domain/testData';
import { appModeStore } from '../../shell';
import { pageQueryClient } from '../../ui';
import { Workspace, type CheckoutPreview } from '../../workspace';
import { createFakeAdapter, type FakeAdapter } from '../../workspace/testing/fakeAdapter';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import { CheckoutServicesContext, type CheckoutServices } from '../checkout';
import { scriptedCheckout } from '../checkout/testing/scriptedCheckout';
import { checkOrvixOrderLock } from './orderLock';
import { OrderingServicesContext, pageOrderingServices } from './orderingServices';
import { OrvixOrderingScreen } from './OrvixOrderingScreen';

const ORDER_ID = '00000000-0000-4000-8000-0000000c0ffe';
const HELD = 'El pedido tiene un cobro en preparación.';

function terminalSnapshot(mode: 'live' | 'local'): WorkspaceSnapshot {
  return testSnapshot({
    mode,
    currentOrder: order({ id: ORDER_ID, scope: SCOPE, lines: [line(4900)], orvix: { fulfillment: 'takeaway', note: '' } }),
    orvixSession: { registerOrderId: null },
  });
}

async function workspaceOf(mode: 'live' | 'local', adapter: FakeAdapter | null = createFakeAdapter()) {
  const snapshot = terminalSnapshot(mode);
  const workspace = new Workspace(createMemoryRepository(snapshot), () => snapshot, mode === 'live' ? adapter : null);
  await workspace.initialize();
  return workspace;
}

afterEach(() => {
  cleanup();
  pageQueryClient.clear();
  appModeStore.setState({ activeWorkspace: null });
  vi.restoreAllMocks();
});

function renderScreen(workspace: Workspace, assertMutable: () => Promise<void> = async () => {}) {
  appModeStore.setState({ activeWorkspace: workspace });
  const services: CheckoutServices = {
    activeWorkspace: () => workspace,
    controllerFor: () => scriptedCheckout('live', { initialized: true, locked: true }, ORDER_ID),
    counterDeliveryContext: () => ({ assertCurrentScope: () => {} }),
    receiptDeliveryContext: () => ({ assertCurrentScope: () => {} }),
  };
  render(
    <OrderingServicesContext value={{ ...pageOrderingServices, now: () => Date.now(), assertMutable }}>
      <CheckoutServicesContext value={services}>
        <OrvixOrderingScreen onExitRequested={() => {}} />
      </CheckoutServicesContext>
    </OrderingServicesContext>,
  );
}

function answerPreview(workspace: Workspace, adapter: FakeAdapter) {
  const totals = currentOrderTotals(workspace.store.getState().snapshot!.currentOrder.lines, { kind: 'none' });
  adapter.answer('preview', (): CheckoutPreview => ({ signature: 'sig', scopeKey: 'scope', totals, lines: [] }));
}

describe('the availability notice', () => {
  it('tells a live terminal without network that the menu still works, and keeps paying off', async () => {
    const adapter = createFakeAdapter();
    const workspace = await workspaceOf('live', adapter);
    answerPreview(workspace, adapter);
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    renderScreen(workspace);
    await act(async () => {});
    expect(screen.getByText('Estamos recuperando la conexión. Puedes seguir eligiendo tus productos.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Sumar Café americano' }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('button', { name: /^Continuar al pago/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('tells a register without a shift to ask for help to pay', async () => {
    renderScreen(await workspaceOf('local'));
    await act(async () => {});
    expect(screen.getByText('Estamos preparando esta caja. Pide ayuda al personal para pagar.')).toBeTruthy();
  });
});

describe('the order lock check', () => {
  const cases: { name: string; mode: 'live' | 'local'; setUp?(workspace: Workspace, adapter: FakeAdapter): void; refuse?: boolean; orderId?: string; locked: boolean }[] = [
    { name: 'outside live mode the order is free without asking', mode: 'local', locked: false },
    { name: 'a live order the service frees is free', mode: 'live', locked: false },
    { name: 'a live order the service holds is locked', mode: 'live', refuse: true, locked: true },
    { name: 'another order than the current one is locked', mode: 'live', orderId: '00000000-0000-4000-8000-000000000bad', locked: true },
    { name: 'a snapshot of another session is locked', mode: 'live', setUp: (_w, adapter) => (adapter.ownerMismatch = new Error('otra sesión')), locked: true },
  ];
  it.each(cases)('$name', async ({ mode, setUp, refuse, orderId, locked }) => {
    const adapter = createFakeAdapter();
    const workspace = await workspaceOf(mode, adapter);
    setUp?.(workspace, adapter);
    const assertMutable = vi.fn(async () => {
      if (refuse) throw new Error(HELD);
    });
    await expect(checkOrvixOrderLock({ activeWorkspace: () => workspace, assertMutable }, orderId ?? ORDER_ID)).resolves.toBe(locked);
    expect(assertMutable).toHaveBeenCalledTimes(mode === 'live' && !orderId && !adapter.ownerMismatch ? 1 : 0);
  });

  it('an answer that arrives after the order changed counts as locked', async () => {
    const workspace = await workspaceOf('live');
    const assertMutable = async () => {
      await workspace.transact((draft) => ({ next: { ...draft, currentOrder: { ...draft.currentOrder, id: '00000000-0000-4000-8000-00000000beef' } }, value: null }));
    };
    await expect(checkOrvixOrderLock({ activeWorkspace: () => workspace, assertMutable }, ORDER_ID)).resolves.toBe(true);
  });

  it('a held live order opens the checkout instead of the menu', async () => {
    const adapter = createFakeAdapter();
    const workspace = await workspaceOf('live', adapter);
    answerPreview(workspace, adapter);
    renderScreen(workspace, () => Promise.reject(new Error(HELD)));
    // Until the check answers, nothing may change the order.
    expect((screen.getByRole('button', { name: 'Sumar Café americano' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {});
    expect(screen.getByRole('heading', { name: '¿Cómo quieres pagar?' })).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Menú de productos' })).toBeNull();
  });
});
