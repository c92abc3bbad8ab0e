import { MAX_PIN_ATTEMPTS, type OperatorPinProfile } from './document';
import { ownerKey } from './owner';

/** How long a profile stays blocked after its fifth consecutive failure. */
export const PIN_BLOCK_MS = 60_000;

/**
 * The profile refuses PIN checks now. A block ending further ahead than one block's length was not
 * set by this clock (the clock went back, or the value was changed): it counts as expired, so the
 * operator is never shut out of terminal mode for longer than one block.
 */
export function isBlocked(profile: OperatorPinProfile, now: number): boolean {
  return profile.blockedUntil > now && profile.blockedUntil - now <= PIN_BLOCK_MS;
}

/** The profile with one more attempt counted before the PIN is checked; the fifth and later block it. */
export function countAttempt(profile: OperatorPinProfile, now: number): OperatorPinProfile {
  const attempts = Math.min(MAX_PIN_ATTEMPTS, profile.attempts + 1);
  return { ...profile, attempts, blockedUntil: attempts === MAX_PIN_ATTEMPTS ? now + PIN_BLOCK_MS : 0 };
}

/** The profile after a correct PIN. */
export function clearAttempts(profile: OperatorPinProfile): OperatorPinProfile {
  return { ...profile, attempts: 0, blockedUntil: 0 };
}

/**
 * The stored profiles with the counts this run held when the store refused them: a count is never
 * below the stored one, nor below the one held.
 */
export function withHeldAttempts(stored: readonly OperatorPinProfile[], held: readonly OperatorPinProfile[]): OperatorPinProfile[] {
  return stored.map((profile) => {
    const same = held.find((each) => ownerKey(each.owner) === ownerKey(profile.owner));
    if (!same) return profile;
    return { ...profile, attempts: Math.max(profile.attempts, same.attempts), blockedUntil: Math.max(profile.blockedUntil, same.blockedUntil) };
  });
}
