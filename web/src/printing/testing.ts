// Helpers shared by this module's tests.
import { afterAll, beforeAll } from 'vitest';
import { parseTicketOptions, type TicketOptionsInput } from './ticketOptions';

/** Bytes as spaced upper-case hexadecimal, e.g. "1B 40". */
export function hex(bytes: Uint8Array | readonly number[]): string {
  return [...bytes].map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

export function options(overrides: TicketOptionsInput = {}) {
  return parseTicketOptions(overrides);
}

/** Runs the file's tests in the shops' time zone, whatever the machine's. */
export function useMexicoCityTime(): void {
  const previous = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/Mexico_City';
  });
  afterAll(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });
}
