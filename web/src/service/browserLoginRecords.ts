import { z } from 'zod';
import { tokenResponseShape } from './records';

export const BROWSER_LOGIN_PATHS = Object.freeze({
  start: '/api/zelto/auth/start',
  poll: '/api/zelto/auth/poll',
  ack: '/api/zelto/auth/ack',
  cancel: '/api/zelto/auth/cancel',
});

/** A browser sign-in request id as the page accepts it (the native command accepts shorter ones). */
export const browserRequestIdSchema = z.string().regex(/^[A-Za-z0-9_-]{16,128}$/);

/** The start call's reply: the request, the code the user sees, and its lifetime and poll pace in seconds. */
export const browserLoginStartSchema = z.object({
  requestId: browserRequestIdSchema,
  userCode: z.string().regex(/^[0-9A-F]{5}-[0-9A-F]{5}$/),
  expiresIn: z.number().int().min(1).max(1_800),
  pollInterval: z.number().int().min(1).max(30),
});
export type BrowserLoginStart = z.output<typeof browserLoginStartSchema>;

/** The poll call's reply: an outcome, or the approval with the sign-in reply's members (checked by the caller). */
export const browserLoginPollSchema = z.discriminatedUnion('status', [
  z.object({ status: z.enum(['pending', 'denied', 'expired']) }),
  z.looseObject({ status: z.literal('approved'), ...tokenResponseShape }),
]);
export type BrowserLoginPoll = z.output<typeof browserLoginPollSchema>;
