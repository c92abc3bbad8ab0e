import { ownerKey, type OperatorLockOwner } from './owner';

/** One key for the whole installation. */
export const OPERATOR_LOCK_KEY = 'zelto-orvix-session:v1';
export const MAX_PIN_PROFILES = 100;
export const MAX_PIN_ATTEMPTS = 5;

export const PROFILE_LIMIT_TEXT = `Este equipo ya guarda el PIN de ${MAX_PIN_PROFILES} cajas o usuarios. No se puede guardar otro.`;

// The document's rules are in documentSchema.ts, loaded when a lock document is read or written.

/** One owner's PIN: its salt and digest in lower-case hex, the failed attempts and the block's end. */
export interface OperatorPinProfile {
  owner: OperatorLockOwner;
  salt: string;
  digest: string;
  attempts: number;
  blockedUntil: number;
}

/** Terminal mode's phases: being entered, then ready for customers. */
export const LOCK_PHASES = ['entering', 'ready'] as const;
export type OperatorLockPhase = (typeof LOCK_PHASES)[number];

/** The installation's PIN profiles and the owner terminal mode is on for, if any. */
export interface OperatorLockDocument {
  version: 1;
  profiles: OperatorPinProfile[];
  active: { owner: OperatorLockOwner; phase: OperatorLockPhase } | null;
}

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
