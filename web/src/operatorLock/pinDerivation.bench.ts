import { bench, describe } from 'vitest';
import { benchOptions } from '../benchOptions';
import { derivePinDigest, newPinSalt, PIN_ITERATIONS } from './pinDerivation';

const options = benchOptions();
const salt = newPinSalt();

describe(`PIN digest, ${PIN_ITERATIONS} iterations`, () => {
  bench(
    'one derivation through Web Crypto (target <= 500 ms)',
    async () => {
      await derivePinDigest('24681012', salt);
    },
    options,
  );
});
