import { describe, expect, it } from 'vitest';
import { parseRecord, orderSchema, saleSchema } from '../../domain';
import { order, sale, SCOPE } from '../../domain/testData';
import type { CheckoutCompletion } from '../checkout';
import { resultContent } from './ResultView';

const handedOff = (status: 'pending' | 'completed') =>
  parseRecord(orderSchema, order({ scope: SCOPE, orvix: { fulfillment: 'takeaway', note: '', remoteHandoff: { documentId: 'd', folio: 'T-7', status } } }));
const recovery = (outcome: 'canceledPos' | 'pendingReview') =>
  ({ kind: 'recovery', record: { outcome, orderNumber: 'V-88', localOrderId: 'x' } }) as unknown as CheckoutCompletion;
const counter = (status: 'pending' | 'completed') =>
  ({ kind: 'counter', order: handedOff(status), receipt: { reference: 'T-7' } }) as unknown as CheckoutCompletion;
const paid = (overrides: Record<string, unknown>): CheckoutCompletion => ({ kind: 'paid', sale: parseRecord(saleSchema, sale(overrides)) });

describe('what a result view says', () => {
  it.each([
    { name: 'cancelled at the register', result: recovery('canceledPos'), eyebrow: 'Pedido cerrado', heading: 'Pedido cancelado', number: 'V-88', button: 'Volver al inicio ' },
    { name: 'kept for review', result: recovery('pendingReview'), eyebrow: 'Atención del personal', heading: 'Pedido en revisión', number: 'V-88', button: 'Volver al inicio ', mark: 'review' },
    { name: 'parked by staff', result: { kind: 'parked', order: parseRecord(orderSchema, order({ number: 57 })) } as CheckoutCompletion, eyebrow: 'Atención del personal', heading: 'Pedido en revisión', number: '57', button: 'Volver al inicio ', mark: 'review' },
    { name: 'served at the counter', result: counter('completed'), eyebrow: 'Pedido atendido en caja', heading: 'Tu pedido ya fue atendido', number: 'T-7', button: 'Hacer otro pedido ' },
    { name: 'waiting at the counter', result: counter('pending'), eyebrow: 'Pedido guardado · Pendiente de pago', heading: 'Tu pedido está listo para caja', number: 'T-7', button: 'Hacer otro pedido ' },
    { name: 'a demo sale', result: paid({ mode: 'demo', order: order({ number: 42 }) }), eyebrow: 'Pago de demostración', heading: '¡Gracias por tu compra!', number: '42', button: 'Hacer otro pedido ' },
    { name: 'a service sale', result: paid({ mode: 'live', idempotencyKey: 'live:k', remoteNumber: 'V-1042' }), eyebrow: 'Pago confirmado', heading: '¡Gracias por tu compra!', number: 'V-1042', button: 'Hacer otro pedido ' },
  ])('$name', ({ result, eyebrow, heading, number, button, mark = 'check' }) => {
    // Only an order left for review goes without the check mark of a finished one.
    expect(resultContent(result)).toMatchObject({ eyebrow, heading, number, button, mark });
  });

  it('names the counter of a counter order and labels recovery apart', () => {
    expect(resultContent(counter('pending')).counterBranch).toBe(SCOPE.branchName);
    expect(resultContent(recovery('canceledPos')).label).toBe('Resultado de la cancelación');
    expect(resultContent(counter('pending')).label).toBe('Resultado del pedido');
  });
});
