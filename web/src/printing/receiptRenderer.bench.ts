import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { generateRemissionPDF, type RemissionData } from './receiptRenderer';

const LINES = 200;
const UNIT_CENTS = 11_600;

// The longest order a sale can hold, with wrapped names, a tax summary and a payment.
const receipt: RemissionData = {
  orderNumber: '1042',
  orderStatus: 'completed',
  documentTitle: 'Comprobante local',
  footerPrimary: 'Gracias por su compra',
  footerSecondary: 'Venta local',
  createdAtISO: '2025-03-01T17:05:00.000Z',
  createdAtDisplay: '1 mar 2025, 11:05',
  subtotalCents: LINES * 10_000,
  discountCents: 0,
  taxCents: LINES * 1_600,
  totalCents: LINES * UNIT_CENTS,
  taxHistoryKnown: true,
  taxSummary: [{ name: 'IVA', rate: 0.16, amount: LINES * 1_600, inclusive: true }],
  items: Array.from({ length: LINES }, (_, index) => ({
    name: `Pan de elote con nuez y cajeta de la casa, pieza ${index + 1}`,
    sku: `PAN-${String(index + 1).padStart(4, '0')}`,
    qty: 1,
    unitPriceCents: UNIT_CENTS,
    unitPriceKnown: true,
    discountCents: 0,
    lineSubtotalCents: 10_000,
    lineTaxCents: 1_600,
    lineTotalCents: UNIT_CENTS,
  })),
  payments: [{ method: 'cash', amountCents: LINES * UNIT_CENTS, createdAtISO: '2025-03-01T17:05:00.000Z', createdAtDisplay: '1 mar 2025, 11:05' }],
  business: { name: 'Café del Norte', branchName: 'Centro' },
};

describe('PDF receipt', () => {
  bench(`a ${LINES}-line receipt drawn and saved as base64 (target <= 1000 ms)`, async () => {
    await generateRemissionPDF(receipt);
  }, benchOptions());
});
