import { describe, expect, it } from 'vitest';
import { uuidSchema } from './values';

describe('uuidSchema', () => {
  it.each<[string, boolean]>([
    ['3f2c1d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f', true],
    ['3F2C1D4E-5A6B-7C7D-BE9F-0A1B2C3D4E5F', true],
    ['00000000-0000-0000-0000-000000000000', true],
    ['ffffffff-ffff-ffff-ffff-ffffffffffff', true],
    ['FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF', true],
    // Version 0 and 9, variant c, no hyphens, braces.
    ['3f2c1d4e-5a6b-0c7d-8e9f-0a1b2c3d4e5f', false],
    ['3f2c1d4e-5a6b-9c7d-8e9f-0a1b2c3d4e5f', false],
    ['3f2c1d4e-5a6b-4c7d-ce9f-0a1b2c3d4e5f', false],
    ['3f2c1d4e5a6b4c7d8e9f0a1b2c3d4e5f', false],
    ['{3f2c1d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f}', false],
    ['00000000-0000-0000-0000-00000000000f', false],
  ])('%s: %s', (value, valid) => {
    expect(uuidSchema.safeParse(value).success).toBe(valid);
  });
});
