import { z } from 'zod';
import { centsSchema, nonEmptyTextSchema, totalsSchema, uuidSchema } from '../../domain';
import type { OperationKind } from '../../shell';
import type { CheckoutConfirmation, CheckoutPreview } from '../../workspace';
import type { OrvixDeviceContext } from '../../service/deviceContext';
import type { CreateOrderRequest, CreditPaymentReceipt, OrvixOrder, ServiceOrder } from '../../service/records';
import type { ServiceSessionState } from '../../service/sessionState';

export type { CheckoutConfirmation, CheckoutPreview };

/** One order line as the service prices and sells it. */
export type PreparedLine = {
  id: number;
  sku: string;
  name: string;
  price: number;
  qty: number;
  taxCategory: string;
  discountCents: number;
  costCents: number;
  productDocumentId?: string;
};

/** A service order as the gateway reports it after checking its balance. */
export interface CheckoutResult {
  documentId: string;
  orderNumber: string;
  totalCents: number;
  paidCents: number;
  remainingCents: number;
  status: string;
  idempotencyKey: string;
  raw: ServiceOrder;
}

export interface CheckoutResultOptions {
  /** A cancelled order read for its review: its balance need not add up. */
  canceledRecovery?: boolean;
}

const checkoutPreviewSchema = z.object({
  signature: nonEmptyTextSchema,
  scopeKey: nonEmptyTextSchema,
  totals: totalsSchema,
  lines: z.array(z.record(z.string(), z.unknown())),
});

/** The service order a terminal charge pays, kept before the order is created and frozen afterwards. */
export const preparedTerminalOrderSchema = z.object({
  preview: checkoutPreviewSchema,
  paymentFingerprint: nonEmptyTextSchema,
  cardAmountCents: centsSchema.min(1),
  idempotencyKey: nonEmptyTextSchema,
  documentId: nonEmptyTextSchema.optional(),
});
export type PreparedTerminalOrder = z.output<typeof preparedTerminalOrderSchema>;

/** What the journal and the service agree on for one terminal order. */
export interface OrvixRecoveryProof {
  checkoutKey: string;
  documentId: string;
  totalCents: number;
  orderNumber?: string;
  terminalIntentKeys: string[];
  /** Some card charge of the order was let out, so it may have reached the provider. */
  chargeSent: boolean;
  approvedAmountCents: number;
  handoffOnly: boolean;
  fingerprint: string;
}

/** The card provider's final word that an intent took no money. */
export const notChargedEvidenceSchema = z.object({
  localOrderId: uuidSchema,
  existingOrderDocumentId: nonEmptyTextSchema,
  terminalIntentKey: nonEmptyTextSchema,
  scopeKey: nonEmptyTextSchema,
  totalCents: centsSchema,
  amountCents: centsSchema,
  reference: nonEmptyTextSchema,
  provider: z.enum(['clip', 'mercado_pago_point']),
  providerIntentId: z.string().nullable(),
});
export type NotChargedEvidence = z.output<typeof notChargedEvidenceSchema>;

export interface ResponsibleUser {
  id: string;
  name: string;
  branchName: string;
}

export interface Responsibles {
  canAssignOthers: boolean;
  users: ResponsibleUser[];
}

/** The service's answer to a check of a card intent. */
export const terminalRecoveryReplySchema = z.looseObject({
  status: z.enum(['paid', 'not_charged', 'pending', 'needs_review']),
  providerIntentId: z.string().nullable(),
  orderDocumentId: z.string(),
  reference: z.string(),
  amountCents: z.number(),
});

export const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** The non-empty `documentId` a stored answer names, else null. */
export function documentIdOf(value: unknown): string | null {
  const documentId = isRecord(value) ? value.documentId : undefined;
  return typeof documentId === 'string' && documentId !== '' ? documentId : null;
}

/** The members of the service client the gateway uses. */
export interface LiveServiceClient {
  readonly store: { getState(): ServiceSessionState };
  readonly isOrvixDevice: boolean;
  readonly orvixDeviceContext: OrvixDeviceContext | null;
  readonly deviceId: string;
  readonly epoch: number;
  taxQuote(lines: readonly PreparedLine[], customer?: { documentId: string }): Promise<unknown>;
  createOrder(request: CreateOrderRequest): Promise<{ data: { documentId: string } }>;
  order(id: string, kind?: OperationKind): Promise<{ data: ServiceOrder }>;
  cancelOrder(id: string): Promise<{ data: { documentId: string } }>;
  creditPayments(orderId: string, kind?: OperationKind): Promise<{ data: CreditPaymentReceipt[] }>;
  currentSession(): Promise<unknown>;
  recoverTerminal(body: Record<string, unknown>): Promise<unknown>;
  responsibles(): Promise<{ users: { id: string | number; name: string; branchName: string }[]; canAssignOthers: boolean }>;
  orvixRead(query: unknown, registerId: string, kind?: OperationKind): Promise<{ data: OrvixOrder | null; missing?: boolean | undefined }>;
  orvixSubmit(input: unknown): Promise<{ data: OrvixOrder }>;
}
