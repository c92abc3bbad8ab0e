import {
  currentOrderTotals,
  orderSchema,
  parseRecord,
  totalsFromTaxQuote,
  type Order,
} from '../../domain';
import { apiError } from '../../service/apiError';
import { offlineScopeKey } from '../../service/offlineScope';
import { OutboxConflictError } from '../../service/outbox';
import { MAX_ORDER_NOTES_LENGTH } from '../../service/records';
import { normalizeTaxCode } from './catalogMapping';
import { canonicalSha256 } from './canonicalJson';
import { preparedTerminalOrderSchema, type CheckoutPreview, type PreparedLine, type Responsibles } from './gatewayRecords';
import { TERMINAL_CHECKOUT_CACHE_PREFIX, type GatewayContext } from './gatewayContext';

export const TAX_TREATMENT_MISSING_MESSAGE =
  'Actualiza el catálogo y asigna un tratamiento fiscal a los productos pendientes.';
export const EMPTY_ORDER_MESSAGE = 'Agrega productos antes de calcular el cobro.';
export const TERMINAL_ORDER_CHANGED_MESSAGE =
  'Esta orden ya tiene una preparación de terminal. Revisa el pedido original antes de cambiar su contenido.';
export const SESSION_CHANGED_BEFORE_AMOUNTS_MESSAGE = 'La sesión cambió antes de recibir los importes.';
export const SERVICE_STAFF_FORBIDDEN_MESSAGE = 'Selecciona un responsable autorizado de Quolvane para el servicio.';
export const STAFF_WITHOUT_ID_MESSAGE = 'Selecciona el responsable desde el equipo real de Quolvane.';
export const INVALID_SERVICE_DATE_MESSAGE = 'La fecha del servicio no es válida.';
export const NOTES_TOO_LONG_MESSAGE = 'Las notas y servicios superan el límite de la venta. Divide la orden.';

const DEFAULT_LOCALE = 'es-MX';
const DEFAULT_TIME_ZONE = 'America/Mexico_City';
const STAFF_LABEL = 'Staff: ';
const APPOINTMENT_LABEL = 'Cita: ';
const NOTE_PART_SEPARATOR = ' | ';

export function preparedLines(gateway: GatewayContext, order: Order): PreparedLine[] {
  gateway.assertOrder(order);
  if (order.lines.some((line) => !line.product.taxCategoryCode)) throw new Error(TAX_TREATMENT_MISSING_MESSAGE);
  const shares = currentOrderTotals(order.lines, order.discount).lines;
  return order.lines.map((line, index) => {
    const { product, quantity } = line;
    const price = Math.max(line.basePriceCents ?? 0, product.priceCents);
    const prepared: PreparedLine = {
      id: product.quickLineId ?? product.remoteNumericId!,
      sku: product.sku,
      name: product.name,
      price,
      qty: quantity,
      taxCategory: normalizeTaxCode(product.taxCategoryCode!),
      discountCents: (price - product.priceCents) * quantity + shares[index]!.discountCents,
      costCents: product.costCents,
    };
    if (product.remoteId) prepared.productDocumentId = product.remoteId;
    return prepared;
  });
}

export function signatureInput(gateway: GatewayContext, order: Order, lines: readonly PreparedLine[]): Record<string, unknown> {
  const input: Record<string, unknown> = {
    id: order.id,
    scope: gateway.offlineScope(),
    lines: lines.map(({ productDocumentId: _documentId, ...line }) => line),
    services: order.lines
      .filter((line) => line.product.kind === 'service')
      .map((line) => ({
        id: line.product.id,
        responsibleId: line.responsibleId,
        responsibleName: line.responsibleName,
        scheduledAt: line.scheduledAt,
      })),
    customer: order.customer.remoteId ?? null,
    note: order.note,
    date: order.saleDate,
    quoteMode: order.quoteMode,
  };
  if (order.allowOutOfStock) input.allowOutOfStock = true;
  return input;
}

export async function responsibles(gateway: GatewayContext): Promise<Responsibles> {
  const reply = await gateway.client.responsibles();
  return {
    canAssignOthers: reply.canAssignOthers,
    users: reply.users.map((user) => ({ id: String(user.id), name: user.name, branchName: user.branchName })),
  };
}

/** The order note followed by one line per service that names its staff or appointment. */
export async function serviceNotes(gateway: GatewayContext, order: Order): Promise<string> {
  const services = order.lines.filter(
    (line) =>
      line.product.kind === 'service' && (line.responsibleId !== '' || line.responsibleName !== '' || line.scheduledAt !== ''),
  );
  const context = gateway.client.store.getState().context;
  const userId = context ? String(context.user.id) : '';
  let staff: Responsibles | null = null;
  if (services.some((line) => line.responsibleId !== '' && line.responsibleId !== userId)) {
    staff = await responsibles(gateway);
  }
  const format = new Intl.DateTimeFormat(context?.tenant.locale || DEFAULT_LOCALE, {
    dateStyle: 'short',
    timeStyle: 'short',
    timeZone: context?.tenant.timezone || DEFAULT_TIME_ZONE,
  });
  const serviceLines = services.map((line) => {
    const parts = [line.product.name];
    if (line.responsibleId !== '') {
      if (line.responsibleId === userId) {
        parts.push(STAFF_LABEL + (context?.user.name || context?.user.email || line.responsibleName));
      } else {
        const person = staff?.canAssignOthers ? staff.users.find((user) => user.id === line.responsibleId) : undefined;
        if (!person) throw apiError('SERVICE_STAFF_FORBIDDEN', SERVICE_STAFF_FORBIDDEN_MESSAGE);
        parts.push(STAFF_LABEL + person.name);
      }
    } else if (line.responsibleName !== '') {
      throw new Error(STAFF_WITHOUT_ID_MESSAGE);
    }
    if (line.scheduledAt !== '') {
      const at = Date.parse(line.scheduledAt);
      if (Number.isNaN(at)) throw new Error(INVALID_SERVICE_DATE_MESSAGE);
      parts.push(APPOINTMENT_LABEL + format.format(at));
    }
    return parts.join(NOTE_PART_SEPARATOR);
  });
  const notes = [order.note, ...serviceLines].filter((part) => part !== '').join('\n');
  if (notes.length > MAX_ORDER_NOTES_LENGTH) throw new Error(NOTES_TOO_LONG_MESSAGE);
  return notes;
}

/** The service's price of the order; once a terminal preparation exists its preview is final. */
export async function preview(gateway: GatewayContext, input: Order): Promise<CheckoutPreview> {
  const order = parseRecord(orderSchema, input);
  const scope = gateway.assertOrder(order);
  const lines = preparedLines(gateway, order);
  if (lines.length === 0) throw new Error(EMPTY_ORDER_MESSAGE);
  const signature = await canonicalSha256(signatureInput(gateway, order, lines));
  const scopeKey = offlineScopeKey(scope);
  const cached = (await (await gateway.journal(scope)).view()).cached(TERMINAL_CHECKOUT_CACHE_PREFIX + order.id);
  if (cached !== undefined) {
    const prepared = parseRecord(preparedTerminalOrderSchema, cached);
    if (prepared.preview.signature !== signature || prepared.preview.scopeKey !== scopeKey) {
      throw apiError('TERMINAL_ORDER_CHANGED', TERMINAL_ORDER_CHANGED_MESSAGE);
    }
    return { ...prepared.preview, lines };
  }
  const customer = order.customer.remoteId ? { documentId: order.customer.remoteId } : undefined;
  const quote = await gateway.client.taxQuote(lines, customer);
  gateway.assertScope(scope, SESSION_CHANGED_BEFORE_AMOUNTS_MESSAGE);
  const refs = lines.map((line, index) => ({
    productId: order.lines[index]!.product.id,
    remoteId: line.id,
    discountCents: line.discountCents,
  }));
  const units = order.lines.reduce((sum, line) => sum + line.quantity, 0);
  return { signature, scopeKey, totals: totalsFromTaxQuote(quote, refs, units), lines };
}
