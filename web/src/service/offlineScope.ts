import { z } from 'zod';
import { parseRecord } from '../domain';

/** A user id as text: the service sends some as numbers, and owners are compared as text. */
export function userIdTextSchema(text: z.ZodString) {
  return z.preprocess((value) => (typeof value === 'number' && Number.isSafeInteger(value) ? String(value) : value), text);
}

const scopeTextSchema = z.string().min(1);

/** The owner of an outbox and of the saved live workspace: one live session on one register. */
export const offlineScopeSchema = z.object({
  tenantId: scopeTextSchema,
  branchId: scopeTextSchema,
  userId: userIdTextSchema(scopeTextSchema),
  deviceId: scopeTextSchema,
  registerId: scopeTextSchema,
});
export type OfflineScope = z.output<typeof offlineScopeSchema>;
export type OfflineScopeInput = z.input<typeof offlineScopeSchema>;

/** The canonical text of a scope; two scopes are one owner exactly when their keys are equal. */
export function offlineScopeKey(scope: OfflineScopeInput): string {
  const { tenantId, branchId, userId, deviceId, registerId } = parseRecord(offlineScopeSchema, scope);
  return JSON.stringify({ tenantId, branchId, userId, deviceId, registerId });
}
