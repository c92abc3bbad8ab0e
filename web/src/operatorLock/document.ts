import { z } from 'zod';
import { operatorLockOwnerSchema, ownerKey, type OperatorLockOwner } from './owner';

/** One key for the whole installation. */
export const OPERATOR_LOCK_KEY = 'zelto-orvix-session:v1';
export const MAX_PIN_PROFILES = 100;
export const MAX_PIN_ATTEMPTS = 5;

export const PROFILE_LIMIT_TEXT = `Este equipo ya guarda el PIN de ${MAX_PIN_PROFILES} cajas o usuarios. No se puede guardar otro.`;
const DUPLICATE_PROFILE_TEXT = 'Hay dos PIN para la misma caja y usuario.';
const ACTIVE_WITHOUT_PROFILE_TEXT = 'Orvix está activo para una caja sin PIN.';

export const operatorPinProfileSchema = z.strictObject({
  owner: operatorLockOwnerSchema,
  salt: z.string().regex(/^[0-9a-f]{32}$/),
  digest: z.string().regex(/^[0-9a-f]{64}$/),
  attempts: z.int().min(0).max(MAX_PIN_ATTEMPTS),
  blockedUntil: z.int().min(0),
});
export type OperatorPinProfile = z.output<typeof operatorPinProfileSchema>;

export const operatorLockPhaseSchema = z.enum(['entering', 'ready']);
export type OperatorLockPhase = z.output<typeof operatorLockPhaseSchema>;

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
  });
export type OperatorLockDocument = z.output<typeof operatorLockDocumentSchema>;

/** What a key never saved stands for, at revision 0. */
export function emptyLockDocument(): OperatorLockDocument {
  return { version: 1, profiles: [], active: null };
}

export function profileOf(document: OperatorLockDocument, owner: OperatorLockOwner | null): OperatorPinProfile | null {
  if (!owner) return null;
  const key = ownerKey(owner);
  return document.profiles.find((profile) => ownerKey(profile.owner) === key) ?? null;
}

/** The document with the owner's profile replaced in place. */
export function withProfile(document: OperatorLockDocument, profile: OperatorPinProfile): OperatorLockDocument {
  const key = ownerKey(profile.owner);
  return { ...document, profiles: document.profiles.map((each) => (ownerKey(each.owner) === key ? profile : each)) };
}
