import { z } from 'zod';
import { orderSchema } from './order';
import { paymentRecordSchema, paymentSchema } from './payment';
import { totalsSchema } from './totalsRecord';
import { centsSchema, dateTimeSchema, uuidSchema } from './values';

export const SALE_NEEDS_SHIFT_MESSAGE = 'La venta requiere un turno o un recibo canónico de Orvix.';
export const PAYMENT_NEEDS_SHIFT_MESSAGE = 'El pago requiere el turno de la venta.';

export const workspaceModeSchema = z.enum(['demo', 'live', 'local']);
export type WorkspaceMode = z.output<typeof workspaceModeSchema>;

export const saleStatusSchema = z.enum(['paid', 'pending', 'credit', 'cod', 'cancelled']);
export type SaleStatus = z.output<typeof saleStatusSchema>;

export const saleSchema = z
  .object({
    id: uuidSchema,
    idempotencyKey: z.string().regex(/^(demo|live|local):/),
    mode: workspaceModeSchema,
    remoteDocumentId: z.string().optional(),
    remoteNumber: z.string().optional(),
    order: orderSchema,
    totals: totalsSchema,
    payment: paymentSchema,
    changeCents: centsSchema,
    createdAt: dateTimeSchema,
    shiftId: uuidSchema.nullable(),
    status: saleStatusSchema.default('paid'),
    payments: z.array(paymentRecordSchema).default(() => []),
    cancelledAt: dateTimeSchema.nullable().default(null),
    cancellationReason: z.string().max(500).default(''),
  })
  .superRefine((sale, ctx) => {
    if (sale.shiftId === null) {
      // Only a terminal order paid by card at the service carries no register shift.
      const terminalCardSale =
        sale.mode === 'live' &&
        sale.order.orvix !== undefined &&
        sale.remoteDocumentId !== undefined &&
        sale.payment.method === 'card';
      if (!terminalCardSale) ctx.addIssue({ code: 'custom', message: SALE_NEEDS_SHIFT_MESSAGE, path: ['shiftId'] });
    } else if (sale.payments.some((record) => record.shiftId === null)) {
      ctx.addIssue({ code: 'custom', message: PAYMENT_NEEDS_SHIFT_MESSAGE, path: ['payments'] });
    }
  });
export type Sale = z.output<typeof saleSchema>;
export type SaleInput = z.input<typeof saleSchema>;

export const saleStatusLabels: Readonly<Record<SaleStatus, string>> = Object.freeze({
  paid: 'Pagada',
  pending: 'Pendiente',
  credit: 'A crédito',
  cod: 'Contra entrega',
  cancelled: 'Cancelada',
});
