import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { order, ZERO_TOTALS } from '../../domain/testData';
import type { OrvixOrder } from '../../service/records';
import { canonicalSha256 } from '../core/canonicalJson';
import { orvixHandoffRecordSchema } from './handoffRecord';

// The terminal order the fake service answered to a hand-off, and the request it answered.
const submitted = (JSON.parse(readFileSync(new URL('../../service/records/fixtures/submit.json', import.meta.url), 'utf8')) as { data: OrvixOrder }).data;

async function handoff() {
  const payload = {
    registerDocumentId: submitted.sourceRegisterDocumentId,
    localOrderId: submitted.localOrderId,
    fulfillment: submitted.fulfillment,
    note: submitted.note,
    lines: submitted.lines,
    expectedTotalCents: submitted.quote.totalCents,
    expectedQuoteHash: submitted.quote.quoteHash,
  };
  return {
    fingerprint: await canonicalSha256({ localOrderId: payload.localOrderId, lines: payload.lines, note: payload.note }),
    order: order({ id: submitted.localOrderId }),
    payload,
    preview: { signature: 'preview-signature', scopeKey: '{"tenantId":"tenant-1"}', totals: { ...ZERO_TOTALS, totalCents: 9800 } },
  };
}

describe('orvixHandoffRecordSchema', () => {
  it('reads a record before and after the counter answered', async () => {
    const sent = await handoff();
    expect(orvixHandoffRecordSchema.parse(sent).response).toBeUndefined();
    expect(orvixHandoffRecordSchema.parse({ ...sent, response: submitted }).response).toMatchObject({ folio: 'K-1', status: 'pending' });
  });

  it.each<[string, (record: Awaited<ReturnType<typeof handoff>>) => unknown]>([
    ['a request naming one product twice', (record) => ({ ...record, payload: { ...record.payload, lines: [record.payload.lines[0], record.payload.lines[0]] } })],
    ['a request with a member of its own', (record) => ({ ...record, payload: { ...record.payload, extra: true } })],
    ['a preview without totals', (record) => ({ ...record, preview: { ...record.preview, totals: undefined } })],
    ['a preview without signature', (record) => ({ ...record, preview: { ...record.preview, signature: '' } })],
    ['an answer in an inconsistent state', (record) => ({ ...record, response: { ...submitted, status: 'completed' } })],
    ['an order that is not a workspace order', (record) => ({ ...record, order: { id: 'x' } })],
  ])('refuses %s', async (_name, change) => {
    expect(orvixHandoffRecordSchema.safeParse(change(await handoff())).success).toBe(false);
  });
});
