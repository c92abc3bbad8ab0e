import { DomainError, type WorkspaceSnapshot } from '../domain';

export const CLAIMED_HANDOFF_TEXT = 'Este pedido de Orvix está listo para cobrar. Puedes pausarlo para atender otra venta.';
export const SUBMITTED_HANDOFF_TEXT =
  'Este pedido de Orvix ya fue enviado a caja. Recupéralo desde Pedidos de Orvix para cobrarlo. Puedes pausarlo para atender otra venta.';

/** An order the terminal handed to the counter keeps its lines: the counter charges what the customer sent. */
export function assertCartMutable(snapshot: WorkspaceSnapshot): void {
  const handoff = snapshot.currentOrder.orvix?.remoteHandoff;
  if (!handoff) return;
  throw new DomainError(handoff.claimId ? CLAIMED_HANDOFF_TEXT : SUBMITTED_HANDOFF_TEXT);
}
