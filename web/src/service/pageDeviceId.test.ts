// @vitest-environment jsdom-after-start
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEVICE_ID_STORAGE_KEY, pageDeviceId } from './pageDeviceId';
import { forgetPageDeviceId } from './testing';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('pageDeviceId', () => {
  beforeEach(() => {
    localStorage.clear();
    forgetPageDeviceId();
  });
  afterEach(() => vi.restoreAllMocks());

  it('makes, stores and keeps one id for the page load', () => {
    const id = pageDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(localStorage.getItem(DEVICE_ID_STORAGE_KEY)).toBe(id);
    localStorage.setItem(DEVICE_ID_STORAGE_KEY, 'changed');
    expect(pageDeviceId()).toBe(id);
  });

  it.each([
    ['upper-case hexadecimal', '8C1C7A0E-59A5-4D6E-9A55-2C51B1C7A1F3'],
    ['any 36 characters of hexadecimal digits and hyphens', '------------------------------------'],
  ])('reuses a stored id in %s', (_, stored) => {
    localStorage.setItem(DEVICE_ID_STORAGE_KEY, stored);
    expect(pageDeviceId()).toBe(stored);
  });

  it.each([
    ['35 characters', '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f'],
    ['37 characters', '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f30'],
    ['a letter outside hexadecimal', '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1fg'],
    ['braces', '{8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1}'],
  ])('replaces a stored value of %s', (_, stored) => {
    localStorage.setItem(DEVICE_ID_STORAGE_KEY, stored);
    const id = pageDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(localStorage.getItem(DEVICE_ID_STORAGE_KEY)).toBe(id);
  });

  it.each([
    ['reading', 'getItem'],
    ['writing', 'setItem'],
  ] as const)('uses an unstored id when %s local storage throws', (_, method) => {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException('disabled', 'SecurityError');
    });
    const id = pageDeviceId();
    expect(id).toMatch(UUID_V4);
    expect(pageDeviceId()).toBe(id);
    forgetPageDeviceId();
    expect(pageDeviceId()).not.toBe(id);
  });
});
