import { describe, expect, it } from 'vitest';
import { createDeliveryStatusStore, MAX_DELIVERY_STATUS_ENTRIES } from './deliveryStatusStore';

const PDF_DOCUMENT = { base64: 'JVBERi0=', fileName: 'recibo_1.pdf', title: 'Recibo 1', source: 'demo' as const };

describe('delivery status store', () => {
  it('keeps the ten newest entries and lets go of a pushed-back document', () => {
    const store = createDeliveryStatusStore();
    const { setDeliveryStatus } = store.getState();
    setDeliveryStatus('old', { status: 'accepted', destination: 'thermal' });
    setDeliveryStatus('sale-0', { status: 'pdf', destination: 'pdf', document: PDF_DOCUMENT });
    for (let index = 1; index <= 9; index += 1) setDeliveryStatus(`sale-${index}`, { status: 'preparing', destination: 'thermal' });
    const entries = store.getState().entries;
    expect(entries.size).toBe(MAX_DELIVERY_STATUS_ENTRIES);
    expect(entries.has('old')).toBe(false);
    expect(entries.get('sale-0')).toEqual({ status: 'available', destination: 'pdf' });
    expect([...entries.keys()].at(-1)).toBe('sale-9');
  });

  it('replaces an entry of the same key and moves it last', () => {
    const store = createDeliveryStatusStore();
    const { setDeliveryStatus } = store.getState();
    setDeliveryStatus('a', { status: 'preparing', destination: 'thermal' });
    setDeliveryStatus('b', { status: 'preparing', destination: 'thermal' });
    setDeliveryStatus('a', { status: 'accepted', destination: 'thermal' });
    expect([...store.getState().entries]).toEqual([
      ['b', { status: 'preparing', destination: 'thermal' }],
      ['a', { status: 'accepted', destination: 'thermal' }],
    ]);
  });

  it.each([
    ['a pdf entry', { status: 'pdf', destination: 'pdf', document: PDF_DOCUMENT } as const, { status: 'available', destination: 'pdf' }],
    ['any other entry', { status: 'error', destination: 'thermal', message: 'x' } as const, { status: 'error', destination: 'thermal', message: 'x' }],
  ])('marking %s available', (_case, entry, expected) => {
    const store = createDeliveryStatusStore();
    store.getState().setDeliveryStatus('k', entry);
    store.getState().markDeliveryAvailable('k');
    store.getState().markDeliveryAvailable('missing');
    expect(store.getState().entries.get('k')).toEqual(expected);
    expect(store.getState().entries.size).toBe(1);
  });
});
