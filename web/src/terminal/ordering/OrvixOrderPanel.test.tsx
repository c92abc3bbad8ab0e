// @vitest-environment jsdom-after-start
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentOrderTotals, parseRecord, orderSchema, type Order } from '../../domain';
import { order as orderInput, product } from '../../domain/testData';
import { OrvixDialog } from './OrvixDialog';
import { OrvixOrderPanel, type OrvixOrderPanelProps } from './OrvixOrderPanel';

const LATTE = product({ id: 'latte', name: 'Latte', priceCents: 7500 });
const AGUA = product({ id: 'agua', name: 'Agua', priceCents: 3500 });

function orderOf(lines: [typeof LATTE, number][], note = ''): Order {
  return parseRecord(
    orderSchema,
    orderInput({ lines: lines.map(([item, quantity]) => ({ product: item, quantity })), orvix: { fulfillment: 'takeaway', note } }),
  );
}

function panel(overrides: Partial<OrvixOrderPanelProps> = {}) {
  const order = overrides.order ?? orderOf([[LATTE, 1], [AGUA, 3]]);
  const props: OrvixOrderPanelProps = {
    order,
    totals: currentOrderTotals(order.lines, order.discount),
    busy: false,
    ready: true,
    error: null,
    onExpand: vi.fn(),
    onQuantity: vi.fn(),
    onRemove: vi.fn(),
    onNote: vi.fn(),
    onCancel: vi.fn(),
    onCheckout: vi.fn(),
    onRetry: vi.fn(),
    ...overrides,
  };
  render(<OrvixOrderPanel {...props} />);
  return props;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const pay = () => button(/^Continuar al pago/);

afterEach(cleanup);

describe('the order panel', () => {
  it.each([
    { lines: [[LATTE, 1], [AGUA, 3]] as [typeof LATTE, number][], text: '4 productos' },
    { lines: [[LATTE, 1]] as [typeof LATTE, number][], text: '1 producto' },
  ])('counts units: $text', ({ lines, text }) => {
    panel({ order: orderOf(lines) });
    expect(screen.getByRole('complementary', { name: 'Tu pedido' }).textContent).toContain(`${text} · Para llevar`);
  });

  it('shows the total, line amounts and pays only when ready', () => {
    const props = panel();
    expect(document.querySelector('.orvix-total-row')?.textContent).toBe('Total$180.00');
    expect([...document.querySelectorAll('.orvix-line-total')].map((cell) => cell.textContent)).toEqual(['$75.00', '$105.00']);
    expect(document.querySelector('.orvix-currency')?.textContent).toBe('MXN · Impuestos incluidos en el total');
    fireEvent.click(pay());
    expect(props.onCheckout).toHaveBeenCalledTimes(1);
    cleanup();
    panel({ ready: false });
    expect(pay().disabled).toBe(true);
  });

  it('without totals shows "Calculando…" and keeps paying off even with lines', () => {
    panel({ totals: null });
    expect(screen.getByText('Calculando…')).toBeTruthy();
    expect(document.querySelector('.orvix-currency')?.textContent).toBe('MXN · Actualizando tu pedido');
    expect(pay().disabled).toBe(true);
  });

  it('with an error keeps the old total beside the alert; "Reintentar" asks again', () => {
    const props = panel({ error: 'Sin red' });
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('No pudimos actualizar el total de tu pedido.');
    expect(alert.textContent).not.toContain('Sin red');
    expect(screen.getByText('$180.00')).toBeTruthy();
    fireEvent.click(within(alert).getByRole('button', { name: 'Reintentar' }));
    expect(props.onRetry).toHaveBeenCalledTimes(1);
  });

  it('an empty order cannot be viewed, paid or cancelled', () => {
    panel({ order: orderOf([]) });
    expect(button(/^Ver pedido/).disabled).toBe(true);
    expect(pay().disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Cancelar pedido' })).toBeNull();
    expect(screen.getByText('Empieza con tu favorito')).toBeTruthy();
  });

  it('shows the note and offers to edit it', () => {
    panel({ order: orderOf([[LATTE, 1]], 'Sin azúcar') });
    expect(document.querySelector('.orvix-order-note')?.textContent).toBe('Sin azúcar');
    expect(button('Editar nota del pedido')).toBeTruthy();
  });

  it('disables every change while busy', () => {
    panel({ busy: true });
    for (const name of ['Restar Latte', 'Sumar Latte', 'Agregar una nota', 'Cancelar pedido']) expect(button(name).disabled).toBe(true);
    expect(pay().disabled).toBe(true);
  });
});

describe('the line list', () => {
  it('removes at quantity 1, subtracts above it, and stops adding at 9999', () => {
    const props = panel({ order: orderOf([[LATTE, 1], [AGUA, 9999]]) });
    expect(button('Restar Latte').querySelector('.lucide-trash')).not.toBeNull();
    fireEvent.click(button('Restar Latte'));
    expect(props.onRemove).toHaveBeenCalledWith('latte');
    fireEvent.click(button('Restar Agua'));
    expect(props.onQuantity).toHaveBeenCalledWith('agua', -1);
    expect(button('Sumar Agua').disabled).toBe(true);
    fireEvent.click(button('Sumar Latte'));
    expect(props.onQuantity).toHaveBeenCalledWith('latte', 1);
    expect(screen.getByLabelText('9999 unidades')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Cantidad de Agua' })).toBeTruthy();
  });
});

describe('the customer dialog frame', () => {
  it.each([
    { busy: false, closes: 1 },
    { busy: true, closes: 0 },
  ])('busy $busy: Escape and the close button close it $closes time(s); a press outside never', ({ busy, closes }) => {
    const onClose = vi.fn();
    render(
      <OrvixDialog title="Tu pedido" description="Revisa tus productos" onClose={onClose} busy={busy}>
        <p>contenido</p>
      </OrvixDialog>,
    );
    fireEvent.pointerDown(document.querySelector('.orvix-dialog-overlay')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(closes);
    const close = button('Cerrar');
    expect(close.disabled).toBe(busy);
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(closes * 2);
    expect(screen.getByRole('dialog', { name: 'Tu pedido' }).getAttribute('aria-busy')).toBe(String(busy));
  });
});
