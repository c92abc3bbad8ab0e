import { encodeBase64 } from '../domain/base64';

const VERIFIER_BYTES = 32;

/** A browser sign-in's proof pair (S256); the verifier is made anew per attempt and never stored. */
export interface PkcePair {
  codeVerifier: string;
  codeChallenge: string;
}

/** Unpadded base64url. */
export function base64UrlEncode(bytes: Uint8Array): string {
  return encodeBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The challenge is over the verifier's characters (UTF-8), not over the bytes they encode. */
export async function pkceChallenge(codeVerifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(codeVerifier));
  return base64UrlEncode(new Uint8Array(digest));
}

export async function createPkcePair(): Promise<PkcePair> {
  const codeVerifier = base64UrlEncode(crypto.getRandomValues(new Uint8Array(VERIFIER_BYTES)));
  return { codeVerifier, codeChallenge: await pkceChallenge(codeVerifier) };
}
