import { describe, expect, it } from 'vitest';
import {
  CHUNKS_INVALID_MESSAGE,
  PROGRESS_INVALID_MESSAGE,
  RECEIPT_MISSING_MESSAGE,
  migrationEligibilityReplySchema,
  migrationJobReplySchema,
  migrationRemoteJobSchema,
} from './records';

const JOB = {
  jobId: '3f1c2f4e-9a7b-4c1d-8e2f-0a1b2c3d4e5f',
  state: 'uploading',
  snapshotHash: 'Vx3xU0o8mQ1rj1b5aM3k8s7dQyJm0PZ3l1nYc2eR4tA',
  sourceRevision: 12,
  uploadedChunks: [0],
  chunkCount: 2,
  processedItems: 0,
  totalItems: 43,
  conflicts: [],
  canImport: false,
  canCancel: true,
};
const CONFLICT = { code: 'SKU_TAKEN', type: 'product', sourceId: 'latte', message: 'El SKU ya existe.' };
const PROPOSAL = { type: 'product', sourceId: 'latte', sku: 'LATTE-2' };

const messages = (value: unknown) => {
  const checked = migrationRemoteJobSchema.safeParse(value);
  return checked.success ? [] : checked.error.issues.map((issue) => issue.message);
};
const passes = (value: unknown) => migrationRemoteJobSchema.safeParse(value).success;

describe('the job report as the page checks it', () => {
  it.each<[string, Record<string, unknown>]>([
    ['a plain report', {}],
    ['an upper-case job id', { jobId: '3F1C2F4E-9A7B-4C1D-8E2F-0A1B2C3D4E5F' }],
    ['the all-zero job id', { jobId: '00000000-0000-0000-0000-000000000000' }],
    ['the all-f job id', { jobId: 'FFFFFFFF-ffff-ffff-ffff-ffffffffffff' }],
    ['a completed report with its receipt', { state: 'completed', completionReceipt: 'a.b.c', receiptId: 'rcpt-1', processedItems: 43 }],
    ['proposals and conflicts', { proposals: [PROPOSAL], conflicts: [CONFLICT], state: 'blocked' }],
    ['no proposals at all', { proposals: [] }],
    ['a 500-character conflict message', { conflicts: [{ ...CONFLICT, message: 'm'.repeat(500) }] }],
    ['100 chunks, all listed', { chunkCount: 100, uploadedChunks: Array.from({ length: 100 }, (_, index) => index) }],
  ])('accepts %s', (_case, change) => {
    expect(messages({ ...JOB, ...change })).toEqual([]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['an additional key', { extra: 1 }],
    ['a null receipt', { completionReceipt: null }],
    ['a null receipt id', { receiptId: null }],
    ['null proposals', { proposals: null }],
    ['the state "committed"', { state: 'committed' }],
    ['a job id that is not a canonical UUID', { jobId: '3f1c2f4e9a7b4c1d8e2f0a1b2c3d4e5f' }],
    ['a job id of version 0', { jobId: '3f1c2f4e-9a7b-0c1d-8e2f-0a1b2c3d4e5f' }],
    ['a job id of another variant', { jobId: '3f1c2f4e-9a7b-4c1d-ce2f-0a1b2c3d4e5f' }],
    ['a short snapshot hash', { snapshotHash: 'x'.repeat(31) }],
    ['chunkCount 0', { chunkCount: 0, uploadedChunks: [] }],
    ['chunkCount 101', { chunkCount: 101 }],
    ['101 chunk entries', { uploadedChunks: Array.from({ length: 101 }, (_, index) => index) }],
    ['a fractional revision', { sourceRevision: 1.5 }],
    ['a negative count', { processedItems: -1 }],
    ['a count beyond 2^53 - 1', { totalItems: 2 ** 53 }],
    ['a conflict message of 600 characters', { conflicts: [{ ...CONFLICT, message: 'm'.repeat(600) }] }],
    ['a conflict without a code', { conflicts: [{ ...CONFLICT, code: '' }] }],
    ['a conflict with another key', { conflicts: [{ ...CONFLICT, severity: 'high' }] }],
    ['a proposal of another type', { proposals: [{ ...PROPOSAL, type: 'Product' }] }],
    ['a proposal without a SKU', { proposals: [{ ...PROPOSAL, sku: '' }] }],
    ['an empty receipt', { completionReceipt: '' }],
    ['a receipt over 16,384 characters', { completionReceipt: 'r'.repeat(16_385) }],
  ])('refuses %s', (_case, change) => {
    expect(passes({ ...JOB, ...change })).toBe(false);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['more processed than total items', { processedItems: 7, totalItems: 6 }, PROGRESS_INVALID_MESSAGE],
    ['a chunk listed twice', { uploadedChunks: [1, 1] }, CHUNKS_INVALID_MESSAGE],
    ['a chunk index of chunkCount', { uploadedChunks: [2] }, CHUNKS_INVALID_MESSAGE],
    ['completed without a receipt', { state: 'completed' }, RECEIPT_MISSING_MESSAGE],
    ['cancelled without a receipt', { state: 'cancelled' }, RECEIPT_MISSING_MESSAGE],
  ])('refuses %s with the rule\'s own message', (_case, change, message) => {
    expect(messages({ ...JOB, ...change })).toEqual([message]);
  });

  it('counts lengths in UTF-16 code units', () => {
    // 250 emoji are 500 code units: at the bound; one more is over it.
    const emoji = (count: number) => '😀'.repeat(count);
    expect(passes({ ...JOB, conflicts: [{ ...CONFLICT, message: emoji(250) }] })).toBe(true);
    expect(passes({ ...JOB, conflicts: [{ ...CONFLICT, message: emoji(251) }] })).toBe(false);
  });

  it('takes the report only as the only key of the reply', () => {
    expect(migrationJobReplySchema.safeParse({ data: JOB }).success).toBe(true);
    expect(migrationJobReplySchema.safeParse({ data: JOB, meta: {} }).success).toBe(false);
    expect(migrationJobReplySchema.safeParse(JOB).success).toBe(false);
  });
});

describe('the eligibility reply', () => {
  const eligible = { eligible: true, tenantDocumentId: 't', branchDocumentId: 'b', registerDocumentId: 'r' };

  it.each<[string, unknown, boolean]>([
    ['an eligible destination', { data: eligible }, true],
    ['a destination that is not eligible', { data: { ...eligible, eligible: false } }, false],
    ['an empty register id', { data: { ...eligible, registerDocumentId: '' } }, false],
    ['an id over 200 characters', { data: { ...eligible, branchDocumentId: 'b'.repeat(201) } }, false],
    ['an additional key inside', { data: { ...eligible, reason: 'ok' } }, false],
    ['an additional key outside', { data: eligible, meta: {} }, false],
  ])('%s', (_case, reply, accepted) => {
    expect(migrationEligibilityReplySchema.safeParse(reply).success).toBe(accepted);
  });
});
