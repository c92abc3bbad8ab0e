import type { WorkspaceSettings } from '../domain';

/** What a receipt's preparation reads of the workspace it was asked from, fixed when the delivery starts. */
export interface ReceiptDeliveryContext {
  /** The workspace's actor when the delivery started. */
  actorId: string;
  /** A copy of the workspace settings: later edits do not change a receipt being prepared. */
  settings: WorkspaceSettings;
  /** The cashier who made the sale, when the audit names one (sale receipts only). */
  operatorName?: string;
  /** Throws when the workspace, register or service scope is no longer the one the delivery started in. */
  assertCurrentScope(): void;
}
