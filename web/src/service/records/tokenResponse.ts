import { z } from 'zod';
import { onceValid } from './envelopes';

export const INVALID_TOKEN_RESPONSE_MESSAGE = 'La respuesta no contiene una sesión o un reto MFA válido.';

/** The sign-in reply's members, each checked on its own (the browser poll reuses them). */
export const tokenResponseShape = {
  accessToken: z.string().min(1).optional(),
  // Older sign-in replies name the access token this way.
  jwt: z.string().min(1).optional(),
  refreshToken: z.string().nullable().optional(),
  userId: z.union([z.string(), z.number()]).optional(),
  mfaRequired: z.boolean().optional(),
  challengeToken: z.string().nullable().optional(),
  accessTokenExpiresAt: z.string().nullable().optional(),
};
const tokenResponseFieldsSchema = z.looseObject(tokenResponseShape);
type TokenResponseFields = z.output<typeof tokenResponseFieldsSchema>;

/** A sign-in reply opens a session, or asks for a second factor with a challenge to answer. */
function opensSessionOrChallenge(reply: TokenResponseFields): boolean {
  if (reply.mfaRequired === true) return typeof reply.challengeToken === 'string' && reply.challengeToken.length > 0;
  return reply.accessToken !== undefined || reply.jwt !== undefined;
}

export const tokenResponseSchema = tokenResponseFieldsSchema.refine(opensSessionOrChallenge, {
  message: INVALID_TOKEN_RESPONSE_MESSAGE,
  when: onceValid('accessToken', 'jwt', 'mfaRequired', 'challengeToken'),
});
export type TokenResponse = z.output<typeof tokenResponseSchema>;
