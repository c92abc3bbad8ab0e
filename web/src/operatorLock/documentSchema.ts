import { z } from 'zod';
import {
  LOCK_PHASES,
  MAX_PIN_ATTEMPTS,
  MAX_PIN_PROFILES,
  PROFILE_LIMIT_TEXT,
  type OperatorLockDocument,
  type OperatorLockPhase,
  type OperatorPinProfile,
} from './document';
import { ownerKey } from './owner';
import { operatorLockOwnerSchema } from './ownerSchema';

const DUPLICATE_PROFILE_TEXT = 'Hay dos PIN para la misma caja y usuario.';
const ACTIVE_WITHOUT_PROFILE_TEXT = 'Orvix está activo para una caja sin PIN.';

export const operatorPinProfileSchema = z.strictObject({
  owner: operatorLockOwnerSchema,
  salt: z.string().regex(/^[0-9a-f]{32}$/),
  digest: z.string().regex(/^[0-9a-f]{64}$/),
  attempts: z.int().min(0).max(MAX_PIN_ATTEMPTS),
  blockedUntil: z.int().min(0),
}) satisfies z.ZodType<OperatorPinProfile>;

export const operatorLockPhaseSchema = z.enum(LOCK_PHASES) satisfies z.ZodType<OperatorLockPhase>;

export const operatorLockDocumentSchema = z
  .strictObject({
    version: z.literal(1),
    profiles: z.array(operatorPinProfileSchema).max(MAX_PIN_PROFILES, PROFILE_LIMIT_TEXT),
    active: z.strictObject({ owner: operatorLockOwnerSchema, phase: operatorLockPhaseSchema }).nullable(),
  })
  .superRefine((document, context) => {
    const keys = new Set<string>();
    for (const profile of document.profiles) {
      const key = ownerKey(profile.owner);
      if (keys.has(key)) context.addIssue({ code: 'custom', path: ['profiles'], message: DUPLICATE_PROFILE_TEXT });
      keys.add(key);
    }
    if (document.active && !keys.has(ownerKey(document.active.owner))) {
      context.addIssue({ code: 'custom', path: ['active'], message: ACTIVE_WITHOUT_PROFILE_TEXT });
    }
  }) satisfies z.ZodType<OperatorLockDocument>;
