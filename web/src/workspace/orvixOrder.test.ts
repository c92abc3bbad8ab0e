import { describe, expect, it } from 'vitest';
import { newOrder, orderSchema, parseRecord } from '../domain';
import { order, SCOPE } from '../domain/testData';
import { testSnapshot } from './testing/snapshots';
import {
  FULFILLMENT_TEXT,
  newTerminalOrder,
  orderAfterSale,
  ORVIX_NOTE_LENGTH_TEXT,
  ORVIX_ORDER_GONE_TEXT,
  orvixNoteText,
  updateTerminalDetails,
} from './orvixOrder';

describe('terminal order note', () => {
  it.each([
    ['none', '', 'Orvix'],
    ['takeaway', '', 'Orvix · Para llevar'],
    ['dine-in', '  sin azúcar \n', 'Orvix · Comer aquí\nsin azúcar'],
    ['none', '   ', 'Orvix'],
    ['takeaway', 'x'.repeat(1000), `Orvix · Para llevar\n${'x'.repeat(1000)}`],
  ])('%s with %j reads %j', (fulfillment, note, text) => {
    expect(orvixNoteText(fulfillment, note)).toBe(text);
  });

  it.each([
    ['delivery', '', FULFILLMENT_TEXT],
    ['takeaway', 'x'.repeat(1001), ORVIX_NOTE_LENGTH_TEXT],
    ['takeaway', 42, ORVIX_NOTE_LENGTH_TEXT],
  ])('refuses %j with a note of %j', (fulfillment, note, message) => {
    expect(() => orvixNoteText(fulfillment, note)).toThrow(message);
  });
});

describe('terminal order details', () => {
  it('starts a terminal order whose note follows its fulfillment', () => {
    const order = newTerminalOrder(7, SCOPE, 'dine-in');
    expect(order).toMatchObject({ number: 7, scope: SCOPE, orvix: { fulfillment: 'dine-in', note: '' }, note: 'Orvix · Comer aquí' });
    expect(order.orvix?.submittedAt).toBeUndefined();
  });

  it('keeps the customer words as typed and rewrites the order note', () => {
    const order = updateTerminalDetails(newTerminalOrder(1, SCOPE), { note: '  extra hielo ' });
    expect(order.orvix).toMatchObject({ fulfillment: 'takeaway', note: '  extra hielo ' });
    expect(order.note).toBe('Orvix · Para llevar\nextra hielo');
    expect(updateTerminalDetails(order, { fulfillment: 'none' }).note).toBe('Orvix\nextra hielo');
  });

  it('refuses register orders and orders already sent', () => {
    const sent = parseRecord(orderSchema, {
      ...newTerminalOrder(1, SCOPE),
      orvix: { fulfillment: 'none', note: '', submittedAt: '2025-03-01T12:00:00.000Z' },
    });
    expect(() => updateTerminalDetails(newOrder(1, SCOPE), { note: 'x' })).toThrow(ORVIX_ORDER_GONE_TEXT);
    expect(() => updateTerminalDetails(sent, { note: 'x' })).toThrow(ORVIX_ORDER_GONE_TEXT);
  });
});

describe('the order after a sale', () => {
  const orvixConfig = { title: 'Hola', subtitle: '', askFulfillment: true, receiptCopies: 1 };

  it('is the next customer terminal order while terminal mode is on', () => {
    const terminal = testSnapshot({ nextOrderNumber: 12, orvixSession: { registerOrderId: null }, orvixConfig });
    expect(orderAfterSale(terminal)).toMatchObject({ number: 12, orvix: { fulfillment: 'takeaway', note: '' }, note: 'Orvix · Para llevar' });
  });

  it('is a register order otherwise, in the same scope', () => {
    const scope = { ...SCOPE, registerId: 'r9' };
    const register = testSnapshot({ nextOrderNumber: 12, orvixConfig, currentOrder: order({ scope }) });
    const next = orderAfterSale(register);
    expect(next).toMatchObject({ number: 12, scope });
    expect(next.orvix).toBeUndefined();
  });
});
