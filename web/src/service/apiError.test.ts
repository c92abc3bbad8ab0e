import { describe, expect, it } from 'vitest';
import { API_ERROR_STATUS, DEFAULT_API_ERROR_MESSAGE, QuolvaneApiError, apiError, apiErrorFromBody } from './apiError';

describe('apiErrorFromBody', () => {
  it.each([
    ['a text error', { error: 'x' }, 'x', null],
    ['an error object', { error: { message: 'y', code: 'C' } }, 'y', 'C'],
    ['the body code first', { message: 'z', code: 'D', error: { code: 'E' } }, 'z', 'D'],
    ['the error code under a body message', { message: 'z', error: { code: 'E' } }, 'z', 'E'],
    ['the error text over the body message', { error: 'x', message: 'z' }, 'x', null],
    ['a code that is not text', { error: 'x', code: 7 }, 'x', null],
    ['a message that is not text', { message: 5, error: { message: null } }, DEFAULT_API_ERROR_MESSAGE, null],
    ['an array', [{ error: 'x' }], DEFAULT_API_ERROR_MESSAGE, null],
    ['an array as the error', { error: ['x'] }, DEFAULT_API_ERROR_MESSAGE, null],
    ['text', 'Bad gateway', DEFAULT_API_ERROR_MESSAGE, null],
    ['null', null, DEFAULT_API_ERROR_MESSAGE, null],
    ['nothing', undefined, DEFAULT_API_ERROR_MESSAGE, null],
  ])('reads %s', (_, body, message, code) => {
    const error = apiErrorFromBody(body, 418);
    expect(error).toBeInstanceOf(QuolvaneApiError);
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({ name: 'QuolvaneApiError', message, code, status: 418 });
    expect('issuanceUncertain' in error).toBe(false);
    expect('providerIntentId' in error).toBe(false);
  });

  it.each([
    ['pi_3Ab-9', 'pi_3Ab-9'],
    ['a'.repeat(200), 'a'.repeat(200)],
    ['a'.repeat(201), undefined],
    ['', undefined],
    [' ', undefined],
    ['pi 1', undefined],
    ['pi.1', undefined],
    ['pí', undefined],
    [12, undefined],
  ])('keeps the provider intent id %j only when it is plain', (providerIntentId, kept) => {
    expect(apiErrorFromBody({ providerIntentId }, 409).providerIntentId).toBe(kept);
  });

  it('copies issuanceUncertain only when it is a boolean', () => {
    expect(apiErrorFromBody({ issuanceUncertain: false }, 502).issuanceUncertain).toBe(false);
    expect(apiErrorFromBody({ issuanceUncertain: true }, 502).issuanceUncertain).toBe(true);
    expect('issuanceUncertain' in apiErrorFromBody({ issuanceUncertain: 'true' }, 502)).toBe(false);
  });

  it('keeps the first 500 characters of a message, never half of one', () => {
    expect(apiErrorFromBody({ error: 'a'.repeat(600) }, 500).message).toBe('a'.repeat(500));
    // 499 letters and emoji: the 500th character is a whole surrogate pair, the next is dropped.
    const message = apiErrorFromBody({ error: `${'a'.repeat(499)}😀😀` }, 500).message;
    expect(message).toBe(`${'a'.repeat(499)}😀`);
    expect(message.endsWith('\ud83d')).toBe(false);
  });
});

describe('apiError', () => {
  it('raises each of the page codes with its status', () => {
    for (const [code, status] of Object.entries(API_ERROR_STATUS)) {
      expect(apiError(code as keyof typeof API_ERROR_STATUS, 'm')).toMatchObject({ code, status, message: 'm' });
    }
    expect(API_ERROR_STATUS).toMatchObject({ CATALOG_WRITE_UNCERTAIN: 503, SCOPE_CHANGED: 409, INVALID_RESPONSE: 502 });
    expect(Object.isFrozen(API_ERROR_STATUS)).toBe(true);
  });

  it('defaults to no code and no extras', () => {
    const error = new QuolvaneApiError('m', 401);
    expect(error.code).toBeNull();
    expect(error.providerIntentId).toBeUndefined();
  });
});
