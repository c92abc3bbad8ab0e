import { describe, expect, it } from 'vitest';
import { base64UrlEncode, createPkcePair, pkceChallenge } from './pkce';

const BASE64URL_43 = /^[A-Za-z0-9_-]{43}$/;

describe('PKCE', () => {
  // RFC 7636, appendix B: the example's random octets, their verifier and its challenge.
  it('derives the RFC 7636 example verifier and challenge', async () => {
    const octets = new Uint8Array([
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240,
      91, 88, 5, 88, 83, 132, 141, 121,
    ]);
    const verifier = base64UrlEncode(octets);
    expect(verifier).toBe('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk');
    expect(await pkceChallenge(verifier)).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('makes a fresh 43-character pair each time, the challenge over the verifier text', async () => {
    const [first, second] = await Promise.all([createPkcePair(), createPkcePair()]);
    for (const pair of [first, second]) {
      expect(pair.codeVerifier).toMatch(BASE64URL_43);
      expect(pair.codeChallenge).toMatch(BASE64URL_43);
      expect(pair.codeChallenge).toBe(await pkceChallenge(pair.codeVerifier));
    }
    expect(second.codeVerifier).not.toBe(first.codeVerifier);
    expect(second.codeChallenge).not.toBe(first.codeChallenge);
  });

  it.each([
    [[], ''],
    [[0xfb, 0xff], '-_8'],
    [[0xff, 0xfe, 0xfd], '__79'],
    [[0x61], 'YQ'],
  ])('encodes %j as %s without padding', (bytes, text) => {
    expect(base64UrlEncode(new Uint8Array(bytes))).toBe(text);
  });
});
