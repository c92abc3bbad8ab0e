// Replies recorded from the fake service (tools/fake-service/record-fixtures.mjs) pass the records the
// client checks them with, so the fake and the page speak the same wire format.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { z } from 'zod';
import { orvixDeviceContextSchema } from '../deviceContext';
import { listEnvelope } from './envelopes';
import { orvixClaimReplySchema, orvixListReplySchema, orvixReadReplySchema, orvixSubmitReplySchema } from './orvixOrders';
import { serviceProductSchema } from './products';

const fixture = (name: string): unknown => JSON.parse(readFileSync(new URL(`./fixtures/${name}.json`, import.meta.url), 'utf8'));

const RECORDED: readonly [string, z.ZodType][] = [
  ['context', orvixDeviceContextSchema],
  ['products-page', listEnvelope(serviceProductSchema)],
  ['submit', orvixSubmitReplySchema],
  ['read', orvixReadReplySchema],
  ['read-missing', orvixReadReplySchema],
  ['list', orvixListReplySchema],
  ['claim', orvixClaimReplySchema],
  ['claim-repeated', orvixClaimReplySchema],
];

describe("the fake service's recorded replies", () => {
  it.each(RECORDED)('%s passes its record', (name, schema) => {
    const checked = schema.safeParse(fixture(name));
    expect(checked.error?.issues ?? []).toEqual([]);
  });

  it('keeps one claim for a repeated claim id', () => {
    const first = orvixClaimReplySchema.parse(fixture('claim'));
    const repeated = orvixClaimReplySchema.parse(fixture('claim-repeated'));
    expect(repeated.data.claim).toEqual(first.data.claim);
    expect([first.deduplicated, repeated.deduplicated]).toEqual([false, true]);
  });
});
