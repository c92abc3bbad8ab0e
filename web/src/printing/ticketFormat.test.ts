import { describe, expect, it } from 'vitest';
import { formatMoment, formatMoney } from '../domain';
import {
  formatTicketDate,
  formatTicketMoney,
  INVALID_TICKET_AMOUNT_MESSAGE,
  INVALID_TICKET_DATE_MESSAGE,
} from './ticketFormat';
import { useMachineTimeZone } from './testing';

describe('formatTicketMoney', () => {
  it.each([
    [0, '$0.00'],
    [5, '$0.05'],
    [-5, '-$0.05'],
    [100, '$1.00'],
    [99999, '$999.99'],
    [123456, '$1,234.56'],
    [-123456, '-$1,234.56'],
    [100_000_000, '$1,000,000.00'],
    [1_000_000_000_000, '$10,000,000,000.00'],
    [-1_000_000_000_000, '-$10,000,000,000.00'],
  ])('%d cents read %s', (cents, text) => {
    expect(formatTicketMoney(cents)).toBe(text);
  });

  it('writes non-negative amounts as the workspace does', () => {
    for (const cents of [0, 7, 1_000, 123_456, 98_765_432_10, 1_000_000_000_000]) {
      expect(formatTicketMoney(cents)).toBe(formatMoney(cents));
    }
  });

  it.each([1_000_000_000_001, -1_000_000_000_001, 1.5, Number.NaN, Number.POSITIVE_INFINITY, 2 ** 53])(
    'refuses %d',
    (cents) => {
      expect(() => formatTicketMoney(cents)).toThrow(INVALID_TICKET_AMOUNT_MESSAGE);
    },
  );
});

describe('formatTicketDate', () => {
  // The computer runs on another clock: the ticket still shows the shop's.
  useMachineTimeZone('Asia/Tokyo');

  it.each([
    ['2025-03-01T12:00:00.000Z', 'America/Mexico_City', '01/03/25, 6:00 a.m.'],
    ['2025-07-15T23:30:00Z', 'America/Mexico_City', '15/07/25, 5:30 p.m.'],
    ['2024-12-31T06:05:00.000Z', 'America/Mexico_City', '31/12/24, 12:05 a.m.'],
    ['2025-07-15T23:30:00Z', 'America/Tijuana', '15/07/25, 4:30 p.m.'],
    ['2025-07-15T23:30:00Z', 'America/Cancun', '15/07/25, 6:30 p.m.'],
    // None, or a zone nobody knows, is the screens' default zone.
    ['2025-07-15T23:30:00Z', undefined, '15/07/25, 5:30 p.m.'],
    ['2025-07-15T23:30:00Z', 'Marte/Olympus', '15/07/25, 5:30 p.m.'],
  ])('%s in %s reads %s', (iso, zone, text) => {
    expect(formatTicketDate(iso, zone)).toBe(text);
    expect(formatTicketDate(Date.parse(iso), zone)).toBe(text);
  });

  it('writes the same moment as the screens, on the same clock', () => {
    const moment = new Date('2025-07-15T23:30:00Z');
    expect(formatMoment(moment, 'America/Tijuana', 'short')).toBe(formatTicketDate(moment, 'America/Tijuana'));
    expect(formatMoment(moment, 'America/Tijuana')).toBe('15 jul 2025, 4:30 p.m.');
  });

  it.each(['', 'mañana', '2025-13-01T00:00:00Z'])('refuses %j', (text) => {
    expect(() => formatTicketDate(text, 'America/Mexico_City')).toThrow(INVALID_TICKET_DATE_MESSAGE);
  });
});
