import { describe, expect, it } from 'vitest';
import { CENTS_MESSAGE, PAYMENT_MESSAGES, type Sale, type WorkspaceSnapshot } from '../domain';
import { NOW } from '../domain/testData';
import { ABOVE_BALANCE_TEXT, applyBalancePayment } from './balancePayment';
import fixtures from './oracle/sales/fixtures.json';
import { cancelSaleRecord } from './saleCancellation';
import { createSale } from './saleCompletion';
import { creditCustomer, saleSnapshot } from './testing/sales';

// Sales, balance payments and cancellations with the results oracle/sales/generate.py worked out on its own.
type Failure = { error: string };
interface Case {
  priceCents: number;
  quantity: number;
  customer: Record<string, unknown>;
  payment: unknown;
  sale: Failure | { totalCents: number; status: string; changeCents: number; balanceCents: number; customerCreditCents: number };
  balancePayments?: { amountCents: number; expected: Failure | { status: string; paidCents: number; balanceCents: number; customerCreditCents: number } }[];
  cancel?: { customerCreditCents: number };
}

const ERROR_TEXTS: Record<string, string> = { ...PAYMENT_MESSAGES, cents: CENTS_MESSAGE, aboveBalance: ABOVE_BALANCE_TEXT };
const cases = fixtures.cases as Case[];

const creditOf = (snapshot: WorkspaceSnapshot) => snapshot.customers.find((customer) => customer.id === 'cliente-1')?.creditBalanceCents;
const balanceOf = (sale: Sale) => sale.totals.totalCents - sale.payments.reduce((sum, record) => sum + record.amountCents, 0);

describe('sale money against the reference', () => {
  it.each(cases.map((item, i) => [i, item.payment && (item.payment as { method: string }).method, item] as const))(
    'case %i (%s)',
    (_, __, item) => {
      const customer = creditCustomer(item.customer);
      const start = saleSnapshot([{ priceCents: item.priceCents, quantity: item.quantity }], { customers: [customer] }, { customer, allowOutOfStock: true });
      if ('error' in item.sale) {
        expect(() => createSale(start, start.currentOrder.id, item.payment, NOW)).toThrow(ERROR_TEXTS[item.sale.error]);
        return;
      }
      let { next: state, sale } = createSale(start, start.currentOrder.id, item.payment, NOW);
      expect({
        totalCents: sale.totals.totalCents,
        status: sale.status,
        changeCents: sale.changeCents,
        balanceCents: balanceOf(sale),
        customerCreditCents: creditOf(state),
      }).toEqual(item.sale);

      (item.balancePayments ?? []).forEach((step, i) => {
        const parts = [{ method: 'cash' as const, amountCents: step.amountCents }];
        if ('error' in step.expected) {
          expect(() => applyBalancePayment(state, sale.id, parts, `abono-${i}`, NOW)).toThrow(ERROR_TEXTS[step.expected.error]);
          return;
        }
        ({ next: state, sale } = applyBalancePayment(state, sale.id, parts, `abono-${i}`, NOW));
        expect({
          status: sale.status,
          paidCents: sale.payments.reduce((sum, record) => sum + record.amountCents, 0),
          balanceCents: balanceOf(sale),
          customerCreditCents: creditOf(state),
        }).toEqual(step.expected);
      });

      if (item.cancel) {
        const { next } = cancelSaleRecord(state, sale.id, 'Devolución del cliente', NOW);
        expect(creditOf(next)).toBe(item.cancel.customerCreditCents);
      }
    },
  );
});
