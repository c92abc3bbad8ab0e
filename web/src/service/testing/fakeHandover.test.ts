// The fake service's hand-over jobs, driven over HTTPS with envelopes signed here the way the
// installation signs them: its checks of envelopes, the job's steps, its receipts and its faults.
import { createHash, createPublicKey, generateKeyPairSync, randomBytes, randomUUID, sign, verify, type KeyObject } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fakeExchange, pairFakeDevice, type FakeDevice } from './fakeDevice';
import { startFakeService, type FakeService } from './fakeService';

const CODE = 'H4N8V2QC6JZ4';
const MIGRATIONS = '/api/mobile/zelto/migrations';
const STATUS = '/api/zelto/migration/status';
const CANCEL = '/api/zelto/migration/cancel';
const CHUNK_BYTES = 262_144;
const TARGET = { tenantDocumentId: 'tenant-cafe-norte', branchDocumentId: 'branch-centro', registerDocumentId: 'register-caja-1' };
const MANIFEST = { assetCount: 1, closedShiftCount: 1, customerCount: 2, heldOrderCount: 0, productCount: 10, saleCount: 30, version: 1 };

interface Job {
  jobId: string;
  state: string;
  snapshotHash: string;
  uploadedChunks: number[];
  processedItems: number;
  totalItems: number;
  conflicts: unknown[];
  canImport: boolean;
  canCancel: boolean;
  completionReceipt?: string;
  receiptId?: string;
}
interface Envelope {
  installationId: string;
  devicePublicKey: string;
  requestId: string;
  issuedAt: number;
  action: string;
  jobId: string;
  tenantDocumentId: string;
  branchDocumentId: string;
  registerDocumentId: string;
  payload: string;
  signature: string;
}
interface Reply {
  data: Job;
  error: { code: string; message: string };
}

const digest = (bytes: Buffer | string) => createHash('sha256').update(bytes).digest('base64url');

/** An installation's key and the envelopes it signs. */
function installation() {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519');
  const devicePublicKey = publicKey.export({ format: 'jwk' }).x as string;
  const installationId = digest(Buffer.from(devicePublicKey, 'base64url'));
  return (action: string, jobId: string, payload = '{}', change: Partial<Envelope> = {}): Envelope => {
    const envelope: Envelope = { installationId, devicePublicKey, requestId: randomUUID(), issuedAt: Math.floor(Date.now() / 1000),
      action, jobId, ...TARGET, payload, signature: '', ...change };
    const text = JSON.stringify(['quolvane-zelto-migration-v1', envelope.installationId, envelope.devicePublicKey,
      envelope.requestId, envelope.issuedAt, envelope.action, envelope.jobId, envelope.tenantDocumentId,
      envelope.branchDocumentId, envelope.registerDocumentId, digest(envelope.payload)]);
    envelope.signature = sign(null, Buffer.from(text), privateKey).toString('base64url');
    return envelope;
  };
}

/** A frozen copy of `size` bytes, in chunks. */
function archive(size: number, sourceRevision = 12) {
  const bytes = randomBytes(size);
  const chunkCount = Math.ceil(size / CHUNK_BYTES);
  const chunks = Array.from({ length: chunkCount }, (_, index) => bytes.subarray(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES));
  const create = JSON.stringify({ chunkCount, manifest: MANIFEST, snapshotHash: digest(bytes), sourceRevision, totalBytes: size });
  const upload = (index: number, chunk = chunks[index]!) =>
    JSON.stringify({ index, chunkBase64: chunk.toString('base64'), chunkHash: digest(chunk) });
  return { chunks, create, upload, snapshotHash: digest(bytes) };
}

/** The receipt's claims when its EdDSA signature holds under the key, else undefined. */
function receiptClaims(receipt: string, key: KeyObject): Record<string, unknown> | undefined {
  const [header, claims, signature] = receipt.split('.');
  if (!verify(null, Buffer.from(`${header}.${claims}`), key, Buffer.from(signature!, 'base64url'))) return undefined;
  return JSON.parse(Buffer.from(claims!, 'base64url').toString('utf8')) as Record<string, unknown>;
}

describe('the fake service hand-over jobs', { timeout: 60_000 }, () => {
  let fake: FakeService;
  let device: FakeDevice;
  let receiptKey: KeyObject;
  const send = async (envelope: unknown) => (await device.call<Reply>('POST', MIGRATIONS, envelope));
  const direct = async (path: string, envelope: unknown) => fakeExchange<Reply>(fake, 'POST', path, undefined, envelope);

  beforeAll(async () => {
    fake = await startFakeService({ pairingCodes: [CODE] });
    device = await pairFakeDevice(fake, CODE);
    const keys = (await fake.control('GET', '/handover/keys')) as { receiptPublicKey: string };
    receiptKey = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: keys.receiptPublicKey }, format: 'jwk' });
  });
  afterAll(async () => fake.stop());
  beforeEach(async () => fake.control('DELETE', '/handover'));

  it('answers eligibility for the session destination only', async () => {
    const eligible = await device.call<{ data: unknown }>('POST', '/api/mobile/zelto/migration-eligibility', TARGET);
    expect(eligible.body.data).toEqual({ eligible: true, ...TARGET });
    const other = await device.call<Reply>('POST', '/api/mobile/zelto/migration-eligibility', { ...TARGET, registerDocumentId: 'caja-2' });
    expect([other.status, other.body.error.code]).toEqual([409, 'MIGRATION_SCOPE_CHANGED']);
    await fake.control('POST', '/handover/settings', { eligible: false });
    expect((await device.call<{ data: { eligible: boolean } }>('POST', '/api/mobile/zelto/migration-eligibility', TARGET)).body.data.eligible).toBe(false);
  });

  it('takes a copy through upload, preflight and import to a signed completion', async () => {
    const sign = installation();
    const copy = archive(CHUNK_BYTES + 1000);
    const creation = sign('create', '', copy.create);
    const created = await send(creation);
    expect(created.body.data).toMatchObject({ state: 'uploading', uploadedChunks: [], canCancel: true, totalItems: 43 });
    const { jobId } = created.body.data;
    // The same request again answers its first reply; a new create names the same job.
    expect((await send(creation)).body).toEqual(created.body);
    expect((await send(sign('create', '', copy.create))).body.data.jobId).toBe(jobId);
    const reused = sign('create', '', copy.create, { requestId: creation.requestId, issuedAt: creation.issuedAt - 1 });
    expect((await send(reused)).body.error.code).toBe('MIGRATION_REQUEST_REUSED');

    const wrongHash = JSON.stringify({ ...JSON.parse(copy.upload(0)), chunkHash: digest('otra') });
    expect((await send(sign('upload', jobId, wrongHash))).body.error.code).toBe('MIGRATION_CHUNK_HASH_MISMATCH');
    expect((await send(sign('upload', jobId, copy.upload(1, copy.chunks[0]!)))).body.error.code).toBe('MIGRATION_CHUNK_SIZE_INVALID');
    expect((await send(sign('upload', jobId, copy.upload(0)))).body.data.uploadedChunks).toEqual([0]);
    expect((await send(sign('preflight', jobId))).body.error.code).toBe('MIGRATION_UPLOAD_INCOMPLETE');
    expect((await send(sign('upload', jobId, copy.upload(1)))).body.data).toMatchObject({ state: 'ready', uploadedChunks: [0, 1], canImport: false });
    expect((await send(sign('preflight', jobId))).body.data).toMatchObject({ state: 'ready', canImport: true, conflicts: [] });

    const steps: Job[] = [];
    for (let step = 0; step < 2; step += 1) steps.push((await send(sign('import', jobId))).body.data);
    expect(steps.map((job) => [job.state, job.processedItems, job.canCancel])).toEqual([['importing', 25, false], ['completed', 43, false]]);
    const claims = receiptClaims(steps[1]!.completionReceipt!, receiptKey);
    expect(claims).toMatchObject({ iss: 'quolvane-zelto', aud: 'quolvane-zelto-migration', status: 'committed', jobId,
      snapshotHash: copy.snapshotHash, sourceRevision: 12, ...TARGET });

    const status = await direct(STATUS, sign('status', jobId));
    expect(status.body.data.completionReceipt).toBe(steps[1]!.completionReceipt);
    expect((await direct(CANCEL, sign('cancel', jobId))).body.error.code).toBe('MIGRATION_FINAL');
    expect((await send(sign('status', jobId))).body.error.code).toBe('MIGRATION_ACTION_INVALID');
  });

  it('refuses envelopes that are not signed by the key they name, late, or for another destination', async () => {
    const sign = installation();
    const copy = archive(2000);
    const { jobId } = (await send(sign('create', '', copy.create))).body.data;
    const refusals = [
      [await direct(STATUS, { ...sign('status', jobId), payload: '{ }' }), 401, 'MIGRATION_SIGNATURE_INVALID'],
      [await direct(STATUS, sign('status', jobId, '{}', { issuedAt: Math.floor(Date.now() / 1000) - 600 })), 401, 'MIGRATION_REQUEST_EXPIRED'],
      [await direct(STATUS, sign('status', jobId, '{}', { installationId: digest('otra') })), 401, 'MIGRATION_SIGNATURE_INVALID'],
      [await direct(STATUS, sign('status', jobId, '{}', { registerDocumentId: 'caja-2' })), 409, 'MIGRATION_SCOPE_CHANGED'],
      [await send(sign('upload', jobId, copy.upload(0), { branchDocumentId: 'otra' })), 409, 'MIGRATION_SCOPE_CHANGED'],
      [await direct(STATUS, sign('status', randomUUID())), 404, 'MIGRATION_JOB_NOT_FOUND'],
      [await direct(STATUS, { ...sign('status', jobId), extra: 1 }), 400, 'MIGRATION_REQUEST_INVALID'],
      [await direct(STATUS, installation()('status', jobId)), 404, 'MIGRATION_JOB_NOT_FOUND'],
    ] as const;
    for (const [reply, status, code] of refusals) expect([reply.status, reply.body.error.code]).toEqual([status, code]);
  });

  it('blocks on configured conflicts and cancels with a signed receipt while nothing was imported', async () => {
    await fake.control('POST', '/handover/settings', {
      conflicts: [{ code: 'SKU_TAKEN', type: 'product', sourceId: 'latte', message: 'El SKU ya existe.' }],
      proposals: [{ type: 'product', sourceId: 'latte', sku: 'LATTE-2' }],
    });
    const sign = installation();
    const copy = archive(2000);
    const { jobId } = (await send(sign('create', '', copy.create))).body.data;
    await send(sign('upload', jobId, copy.upload(0)));
    expect((await send(sign('preflight', jobId))).body.data).toMatchObject({ state: 'blocked', canImport: false,
      proposals: [{ type: 'product', sourceId: 'latte', sku: 'LATTE-2' }] });
    expect((await send(sign('import', jobId))).body.error.code).toBe('MIGRATION_PREFLIGHT_REQUIRED');
    const cancelled = (await direct(CANCEL, sign('cancel', jobId))).body.data;
    expect([cancelled.state, cancelled.canCancel]).toEqual(['cancelled', false]);
    expect(receiptClaims(cancelled.completionReceipt!, receiptKey)?.status).toBe('cancelled');
  });

  it('keeps one job per installation and snapshot and refuses an older revision', async () => {
    const sign = installation();
    const first = (await send(sign('create', '', archive(2000, 12).create))).body.data;
    const newer = (await send(sign('create', '', archive(2000, 13).create))).body.data;
    expect(newer.jobId).not.toBe(first.jobId);
    expect((await direct(STATUS, sign('status', first.jobId))).body.error.code).toBe('ZELTO_MIGRATION_STALE');
    const older = await send(sign('create', '', archive(2000, 11).create));
    expect([older.status, older.body.error.code]).toEqual([409, 'ZELTO_MIGRATION_STALE']);
  });

  it('serves its faults: a lost reply, foreign reports, receipts gone or foreign, error bodies', async () => {
    const sign = installation();
    const copy = archive(2000);
    await fake.control('POST', '/handover/faults', { action: 'create', mode: 'lost-reply' });
    const creation = sign('create', '', copy.create);
    await expect(send(creation)).rejects.toThrow();
    const { jobId } = (await send(creation)).body.data;
    expect(((await fake.control('GET', '/handover/jobs')) as unknown[]).length).toBe(1);
    await send(sign('upload', jobId, copy.upload(0)));
    await send(sign('preflight', jobId));
    await fake.control('POST', '/handover/settings', { importStep: 10 });

    const faulted = async (mode: string, action = 'status', extra: Record<string, unknown> = {}) => {
      await fake.control('POST', '/handover/faults', { action, mode, ...extra });
      return action === 'status' ? direct(STATUS, sign('status', jobId)) : send(sign(action, jobId));
    };
    expect((await faulted('other-job')).body.data.jobId).not.toBe(jobId);
    expect((await faulted('other-snapshot')).body.data.snapshotHash).not.toBe(copy.snapshotHash);
    expect((await send(sign('import', jobId))).body.data.processedItems).toBe(10);
    expect((await faulted('progress-backwards', 'import')).body.data.processedItems).toBe(9);
    const lost = (await faulted('completed-without-receipt')).body.data;
    expect([lost.state, lost.completionReceipt]).toEqual(['completed', undefined]);
    const error = await faulted('error', 'import', { status: 503, code: 'MIGRATION_UNAVAILABLE', message: 'En mantenimiento.' });
    expect([error.status, error.body.error]).toEqual([503, { code: 'MIGRATION_UNAVAILABLE', message: 'En mantenimiento.' }]);
    let job = (await send(sign('import', jobId))).body.data;
    while (job.state !== 'completed') job = (await send(sign('import', jobId))).body.data;
    const foreign = (await faulted('receipt-other-key')).body.data;
    expect(foreign.completionReceipt).not.toBe(job.completionReceipt);
    expect(receiptClaims(foreign.completionReceipt!, receiptKey)).toBeUndefined();
    expect(receiptClaims(job.completionReceipt!, receiptKey)?.status).toBe('committed');
  });
});
