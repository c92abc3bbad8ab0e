// Helpers shared by this module's tests.
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { vi } from 'vitest';
import type { OperatorLockContext } from './lockContext';
import type { OperatorLockOwner } from './owner';
import type { PinCrypto } from './pinDerivation';

export function testOwner(overrides: Partial<OperatorLockOwner> = {}): OperatorLockOwner {
  return { mode: 'live', tenant: 'tenant-1', branch: 'branch-centro', register: 'register-1', actor: '7', ...overrides };
}

/** PBKDF2 with one iteration: the same inputs and outputs, without the slow derivation. */
export const quickCrypto: PinCrypto = {
  randomBytes: (length) => new Uint8Array(randomBytes(length)),
  pbkdf2Sha256: async (password, salt, _iterations, bits) => new Uint8Array(pbkdf2Sync(password, salt, 1, bits / 8, 'sha256')),
};

export interface FakeContext {
  value: OperatorLockContext;
  read: () => OperatorLockContext;
  prepare: ReturnType<typeof vi.fn>;
  start: ReturnType<typeof vi.fn>;
  exit: ReturnType<typeof vi.fn>;
  resume: ReturnType<typeof vi.fn>;
}

/** A lock context the test changes at will; its actions are spies. */
export function fakeContext(overrides: Partial<OperatorLockContext> = {}): FakeContext {
  const prepare = vi.fn(async () => {});
  const start = vi.fn(async () => {});
  const exit = vi.fn(async () => {});
  const resume = vi.fn(async () => {});
  const fake: FakeContext = {
    value: {
      owner: testOwner(),
      available: true,
      canExit: false,
      canConfigure: true,
      busy: false,
      orderId: 'order-1',
      generation: 1,
      prepare,
      start,
      exit,
      resume,
      ...overrides,
    },
    read: () => ({ ...fake.value }),
    prepare,
    start,
    exit,
    resume,
  };
  return fake;
}
