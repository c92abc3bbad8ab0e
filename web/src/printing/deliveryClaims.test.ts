import { describe, expect, it } from 'vitest';
import { STATE_CHANGED_TEXT, type RevisionedEnvelope } from '../persistence/scopedStorage';
import { MemoryScopedStorage } from '../service/testing';
import {
  COUNTER_ATTEMPT_LOST_MESSAGE,
  COUNTER_CHANGED_MESSAGE,
  CounterDeliveryClaim,
  OTHER_SCOPE_MESSAGE,
  RECEIPT_ATTEMPT_LOST_MESSAGE,
  RECEIPT_DELIVERY_PREFIX,
  ReceiptDeliveryClaim,
} from './deliveryClaims';

/** A store where another window writes a key right before this one saves it. */
class RacingStorage extends MemoryScopedStorage {
  constructor(private readonly rival: (key: string) => void) {
    super();
  }

  override async save<T>(key: string, envelope: RevisionedEnvelope<T>, expectedRevision: number): Promise<void> {
    this.rival(key);
    return super.save(key, envelope, expectedRevision);
  }
}

describe('delivery claims', () => {
  it('lets only the creator print, and records each end at the next revision', async () => {
    const storage = new MemoryScopedStorage();
    const first = new ReceiptDeliveryClaim(storage, 'sale-1');
    expect(await first.claim('thermal')).toEqual({ acquired: true, record: { owner: 'sale-1', destination: 'thermal', state: 'claimed' } });
    await first.finish('failed');
    const again = await new ReceiptDeliveryClaim(storage, 'sale-1').claim('pdf');
    expect(again).toEqual({ acquired: false, record: { owner: 'sale-1', destination: 'thermal', state: 'failed' } });
    expect(await storage.load(RECEIPT_DELIVERY_PREFIX + 'sale-1')).toMatchObject({ revision: 2 });
  });

  it.each([
    {
      name: 'another owner',
      key: 'receipt-delivery-v1|x',
      data: { owner: 'y', destination: 'thermal', state: 'accepted' },
      claim: (storage: MemoryScopedStorage) => new ReceiptDeliveryClaim(storage, 'x').claim('thermal'),
      message: OTHER_SCOPE_MESSAGE,
    },
    {
      name: 'changed content',
      key: 'orvix-counter-delivery-v1|x',
      data: { owner: 'x', receiptHash: 'hash-b', copies: 1, destination: 'thermal', state: 'accepted' },
      claim: (storage: MemoryScopedStorage) => new CounterDeliveryClaim(storage, 'x', 'hash-a').claim(1, 'thermal'),
      message: COUNTER_CHANGED_MESSAGE,
    },
  ])('refuses a record of $name', async ({ key, data, claim, message }) => {
    const storage = new MemoryScopedStorage();
    await storage.save(key, { revision: 1, data }, 0);
    await expect(claim(storage)).rejects.toThrow(message);
  });

  it('hands a create race to the window that won it', async () => {
    const storage: RacingStorage = new RacingStorage((key) => {
      if (!storage.texts.has(key)) {
        storage.texts.set(key, JSON.stringify({ revision: 1, data: { owner: 'sale-1', destination: 'thermal', state: 'claimed' } }));
      }
    });
    const result = await new ReceiptDeliveryClaim(storage, 'sale-1').claim('thermal');
    expect(result).toEqual({ acquired: false, record: { owner: 'sale-1', destination: 'thermal', state: 'claimed' } });
  });

  it('throws the save error when no record explains it', async () => {
    const storage = new RacingStorage(() => undefined);
    storage.save = () => Promise.reject(new Error('disco lleno'));
    await expect(new ReceiptDeliveryClaim(storage, 'sale-1').claim('thermal')).rejects.toThrow('disco lleno');
  });

  it.each([
    ['sale', new ReceiptDeliveryClaim(new MemoryScopedStorage(), 'x'), RECEIPT_ATTEMPT_LOST_MESSAGE],
    ['counter', new CounterDeliveryClaim(new MemoryScopedStorage(), 'x', 'h'), COUNTER_ATTEMPT_LOST_MESSAGE],
  ])('a %s claim cannot finish a record that is gone', async (_kind, claim, message) => {
    await expect(claim.finish('accepted')).rejects.toThrow(message);
  });

  it('refuses to finish over a record another writer saved meanwhile', async () => {
    const storage = new MemoryScopedStorage();
    const claim = new CounterDeliveryClaim(storage, 'x', 'h');
    await claim.claim(2, 'thermal');
    let rivalDone = false;
    const rival = new RacingStorage((key) => {
      if (rivalDone) return;
      rivalDone = true;
      const text = JSON.stringify({ revision: 2, data: { owner: 'x', receiptHash: 'h', copies: 2, destination: 'thermal', state: 'failed' } });
      rival.texts.set(key, text);
    });
    rival.texts.set('orvix-counter-delivery-v1|x', storage.texts.get('orvix-counter-delivery-v1|x')!);
    await expect(new CounterDeliveryClaim(rival, 'x', 'h').finish('accepted')).rejects.toThrow(STATE_CHANGED_TEXT);
    expect(JSON.parse(rival.texts.get('orvix-counter-delivery-v1|x')!).data.state).toBe('failed');
  });
});
