import { z } from 'zod';
import { actorSchema } from './actor';
import { dateTimeSchema, uuidSchema } from './values';

export const auditEntrySchema = z.object({
  id: uuidSchema,
  at: dateTimeSchema,
  actor: actorSchema,
  action: z.string(),
  entityId: z.string(),
  detail: z.string(),
});
export type AuditEntry = z.output<typeof auditEntrySchema>;
