// The hand-over of the offline register through the real host, as the register, against the fake service:
// the native commands freeze, sign and record; this test carries each signed request to the service the way
// the page does and hands every report back. Tampering is done with sqlite3 and the clock moved with faketime.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { z } from 'zod';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMigrationController, migrationClient, migrationRemoteClient } from '../handover';
import { zeltoMigrationEligibility, zeltoMigrationRequest } from '../service/calls/handOver';
import { ServiceClient } from '../service/serviceClient';
import { startFakeService, type FakeService } from '../service/testing/fakeService';
import { nativeServiceTransport } from '../service/transport';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { requireTestHost, startTestHost, type TestHost } from '../shell/testHost';
import { startTestKeyring, type TestKeyring } from '../shell/testKeyring';

const REGISTER = 'com.quolvane.zelto';
const EMAIL = 'ana@cafe-norte.example';
const PASSWORD = 'cafe-norte-2026';
const TARGET = { tenantDocumentId: 'tenant-cafe-norte', branchDocumentId: 'branch-centro', registerDocumentId: 'register-caja-1' };
const LIBFAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
const CHUNK_BYTES = 262_144;

const TEXTS = {
  held: 'La caja local está protegida por una migración. Puedes consultar y exportar tus datos.',
  registerChanged:
    'La caja original cambió después de preparar la migración. Conserva el respaldo y consulta con Quolvane.',
  archiveChanged: 'El archivo congelado de migración cambió. Conserva tus datos y consulta con Quolvane.',
  notCancellable: 'Consulta el estado de la migración; el servidor debe confirmar que todavía puede cancelarse.',
  importedItems: 'La migración ya confirmó registros importados y debe reconciliarse antes de continuar.',
  finalOnly: 'La migración ya tiene una confirmación final.',
};

interface Job {
  jobId: string;
  state: string;
  uploadedChunks: number[];
  processedItems: number;
  totalItems: number;
  canImport: boolean;
  canCancel: boolean;
  completionReceipt?: string;
}
interface Envelope {
  requestId: string;
  issuedAt: number;
  action: string;
  jobId: string;
  payload: string;
  signature: string;
}
interface Migration {
  id: string;
  phase: string;
  chunkCount: number;
  totalBytes: number;
  snapshotHash: string;
  backupPath: string;
  jobId: string | null;
  processedItems: number;
  canCancel: boolean;
  completionReceipt?: string;
  manifest: Record<string, number>;
}

const replySchema = z.object({ data: z.unknown() });

function png(bytes: number, fill: number): string {
  const image = Buffer.alloc(bytes, fill);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(image);
  return `data:image/png;base64,${image.toString('base64')}`;
}

/** A closed local register with a built-in picture and three large photos: an archive of three chunks. */
function register(revision: number): string {
  const product = (id: string, image: string) => ({ id, kind: 'product', trackInventory: true, image });
  return JSON.stringify({
    revision,
    version: 1,
    mode: 'local',
    catalogOverrides: [
      product('latte', '/images/latte.webp'),
      product('café-de-olla', '/images/latte.webp'),
      ...[1, 2, 3].map((n) => product(`foto-${n}`, png(150_000, n))),
    ],
    customers: [],
    heldOrders: [],
    sales: [],
    closedShifts: [],
    quotes: [],
    discountApprovals: [],
    currentOrder: { lines: [] },
  });
}

describe('the hand-over through the host', { timeout: 180_000 }, () => {
  let fake: FakeService;
  let keyring: TestKeyring;
  let receiptEnv: Record<string, string>;
  const folders: string[] = [];
  let dataHome: string;
  let home: string;
  let host: TestHost | null = null;
  let shell: FakeShell | null = null;
  let client: ServiceClient;

  const tempFolder = (prefix: string) => {
    const folder = mkdtempSync(join(tmpdir(), prefix));
    folders.push(folder);
    return folder;
  };
  const database = () => join(dataHome, REGISTER, 'zelto-demo.sqlite');
  const sql = (statement: string) =>
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', database(), statement], { encoding: 'utf8' }).trim();
  const refusal = (call: Promise<unknown>) => call.then((value) => ({ resolved: value }), (error: unknown) => error);

  function startHost(extraEnv: Record<string, string> = {}): TestHost {
    shell?.remove();
    const started = startTestHost(REGISTER, dataHome, {
      env: { ...fake.hostEnv, ...keyring.env, ...receiptEnv, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), ...extraEnv },
    });
    shell = installFakeShell((command, args) => started.call(command, args));
    return started;
  }
  const call = <T>(command: string, args?: Record<string, unknown>) => host!.call(command, args) as Promise<T>;

  /** Sends a signed request where the page sends it and answers the service's report. */
  async function send(envelope: Envelope): Promise<Job> {
    if (envelope.action === 'status' || envelope.action === 'cancel') {
      const reply = await nativeServiceTransport({
        path: `/api/zelto/migration/${envelope.action}`,
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: envelope,
      });
      expect(reply.status).toBe(200);
      return (reply.body as { data: Job }).data;
    }
    return (await zeltoMigrationRequest(client, envelope, replySchema)).data as Job;
  }

  /** Signs one action, sends it and records the report. */
  async function step(action: string, chunkIndex: number | null = null) {
    const envelope = await call<Envelope>('sign_zelto_migration', { action, chunkIndex });
    const job = await send(envelope);
    const migration = await call<Migration>('checkpoint_zelto_migration', { job });
    return { envelope, job, migration };
  }

  async function prepare(revision = 1): Promise<Migration> {
    return call<Migration>('prepare_zelto_migration', { target: TARGET, expectedRevision: revision });
  }

  beforeAll(async () => {
    requireTestHost();
    fake = await startFakeService();
    keyring = await startTestKeyring();
    const keys = (await fake.control('GET', '/handover/keys')) as { receiptKeyId: string; receiptPublicKey: string };
    const { receiptKeyId, receiptPublicKey } = keys;
    receiptEnv = { QUOLVANE_TEST_RECEIPT_KEY_ID: receiptKeyId, QUOLVANE_TEST_RECEIPT_PUBLIC_KEY: receiptPublicKey };
  });
  afterAll(async () => {
    shell?.remove();
    await host?.stop();
    await keyring?.stop();
    await fake?.stop();
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });
  beforeEach(async () => {
    vi.stubEnv('VITE_QUOLVANE_IDENTIFIER', REGISTER);
    await fake.control('DELETE', '/handover');
    dataHome = tempFolder('zelto-handover-data-');
    home = tempFolder('zelto-handover-home-');
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Descargas"\n');
    host = startHost();
    await call('save_free_state', { payload: register(1), expectedRevision: 0 });
    client = new ServiceClient({ transport: nativeServiceTransport });
    expect(await client.login(EMAIL, PASSWORD)).toBe('connected');
    await client.loadRegisters();
    client.selectRegister(TARGET.registerDocumentId);
  });
  afterEach(async () => {
    shell?.remove();
    shell = null;
    await host?.stop();
    host = null;
    vi.unstubAllEnvs();
  });

  it('hands the register over from eligibility to the finish, after which the data stays read-only', async () => {
    const eligibility = await zeltoMigrationEligibility(client, TARGET, replySchema);
    expect(eligibility.data).toMatchObject({ eligible: true, ...TARGET });

    const prepared = await prepare();
    expect(prepared).toMatchObject({ phase: 'prepared', jobId: null, canCancel: true });
    expect(prepared.chunkCount).toBe(Math.ceil(prepared.totalBytes / CHUNK_BYTES));
    expect(prepared.chunkCount).toBe(3);
    expect(prepared.manifest).toMatchObject({ productCount: 5, assetCount: 1, saleCount: 0, version: 1 });
    // The backup holds the register as it was frozen, and a second preparation makes no second one.
    const backup = readFileSync(prepared.backupPath, 'utf8');
    expect(JSON.parse(backup)).toMatchObject({ format: 'quolvane-zelto-free-backup', version: 1, data: { revision: 1, mode: 'local' } });
    expect(await prepare()).toEqual(prepared);
    expect(readdirSync(join(home, 'Descargas', 'Quolvane Zelto'))).toHaveLength(1);
    expect(await refusal(call('save_free_state', { payload: register(2), expectedRevision: 1 }))).toBe(TEXTS.held);

    const created = await step('create');
    expect(created.envelope.jobId).toBe('');
    expect(created.migration).toMatchObject({ phase: 'uploading', jobId: created.job.jobId });
    for (let index = 0; index < prepared.chunkCount; index += 1) {
      const { envelope, migration } = await step('upload', index);
      expect(JSON.parse(envelope.payload)).toMatchObject({ index });
      expect(migration.phase).toBe(index === prepared.chunkCount - 1 ? 'ready' : 'uploading');
    }
    const reviewed = await step('preflight');
    expect(reviewed.job).toMatchObject({ state: 'ready', canImport: true });

    await fake.control('POST', '/handover/settings', { importStep: 2 });
    let imported = await step('import');
    let rounds = 1;
    while (imported.job.state !== 'completed') {
      expect(imported.migration.phase).toBe('importing');
      imported = await step('status');
      if (imported.job.state === 'importing' && imported.job.processedItems < imported.job.totalItems) {
        // The service allows the next step only through its report; signing it is the page's next move.
        imported = await step('import');
      }
      rounds += 1;
      expect(rounds).toBeLessThan(10);
    }
    expect(imported.migration.phase).toBe('completed');

    const receipt = imported.job.completionReceipt!;
    const finished = await call<Migration>('finish_zelto_migration', { completionReceipt: receipt });
    expect(finished).toMatchObject({ phase: 'completed', completionReceipt: receipt, canCancel: false });
    expect(await call('finish_zelto_migration', { completionReceipt: receipt })).toEqual(finished);
    expect(await call('get_zelto_migration')).toEqual(finished);
    expect(await refusal(call('save_free_state', { payload: register(2), expectedRevision: 1 }))).toBe(TEXTS.held);
    expect(await refusal(call('sign_zelto_migration', { action: 'upload', chunkIndex: 0 }))).toBe(TEXTS.finalOnly);
    expect(JSON.parse(String(await call('load_free_state')))).toMatchObject({ revision: 1 });

    // Restarted, the program still sees the completed hand-over and keeps the data for consultation.
    await host!.stop();
    host = startHost();
    expect(await call('get_zelto_migration')).toEqual(finished);
    expect(await refusal(call('save_free_state', { payload: register(2), expectedRevision: 1 }))).toBe(TEXTS.held);
  });

  it('lets the page controller hand the register over through the host, one operation at a time', async () => {
    const controller = createMigrationController(migrationClient, migrationRemoteClient(client, nativeServiceTransport));
    const state = () => controller.store.getState();
    expect(await controller.load()).toBeNull();
    await controller.prepare(TARGET, 1);
    expect(state().local).toMatchObject({ phase: 'prepared', chunkCount: 3 });
    const uploading = controller.upload();
    await expect(controller.importAll()).rejects.toThrow('Ya hay una operación de migración en curso.');
    await uploading;
    expect(state().remote).toMatchObject({ state: 'ready', uploadedChunks: [0, 1, 2], canImport: true });
    await fake.control('POST', '/handover/settings', { importStep: 2 });
    await controller.importAll();
    expect(state()).toMatchObject({ busy: false, error: null, local: { phase: 'completed' } });
    expect(state().local!.completionReceipt).toBe(state().remote!.completionReceipt);
    expect(await call<Migration>('get_zelto_migration')).toMatchObject({ phase: 'completed', processedItems: 5 });
    expect(await refusal(call('save_free_state', { payload: register(2), expectedRevision: 1 }))).toBe(TEXTS.held);
    await expect(controller.cancel()).rejects.toThrow('La importación iniciada necesita reconciliación.');
  });

  it('lets the page controller cancel a job whose creation reply was lost', async () => {
    const controller = createMigrationController(migrationClient, migrationRemoteClient(client, nativeServiceTransport));
    await controller.prepare(TARGET, 1);
    await fake.control('POST', '/handover/faults', { action: 'create', mode: 'lost-reply' });
    await expect(controller.upload()).rejects.toThrow();
    expect(await call<Migration>('get_zelto_migration')).toMatchObject({ phase: 'prepared', jobId: null });
    await controller.cancel();
    const jobs = (await fake.control('GET', '/handover/jobs')) as { jobId: string; state: string }[];
    expect(jobs).toHaveLength(1);
    expect(jobs[0]!.state).toBe('cancelled');
    expect(await call<Migration>('get_zelto_migration')).toMatchObject({ phase: 'cancelled', jobId: jobs[0]!.jobId });
    expect(await call('save_free_state', { payload: register(2), expectedRevision: 1 })).toBeNull();
  });

  it('is refused under the terminal identifier, every command of it', async () => {
    const terminal = startTestHost('com.quolvane.orvix', tempFolder('orvix-handover-terminal-'));
    const commands = ['get_zelto_migration', 'prepare_zelto_migration', 'read_zelto_migration_chunk', 'sign_zelto_migration',
      'checkpoint_zelto_migration', 'finish_zelto_migration', 'cancel_zelto_migration', 'save_zelto_imported_record'];
    for (const command of commands) {
      expect(await refusal(terminal.call(command, {}))).toBe('Esta operación no está disponible en esta aplicación.');
    }
    await terminal.stop();
  });

  it('cancels locally before any job, remotely with the service receipt, and not once items were imported', async () => {
    await prepare();
    const local = await call<Migration>('cancel_zelto_migration', { completionReceipt: null });
    expect(local).toMatchObject({ phase: 'cancelled', jobId: null });
    expect(local.completionReceipt).toBeUndefined();
    expect(await call('save_free_state', { payload: register(2), expectedRevision: 1 })).toBeNull();

    const second = await prepare(2);
    expect(second.id).not.toBe(local.id);
    await step('create');
    const remote = await step('cancel');
    expect(remote.job.state).toBe('cancelled');
    expect(remote.migration.phase).toBe('cancelled');
    const closed = await call<Migration>('cancel_zelto_migration', { completionReceipt: remote.job.completionReceipt });
    expect(closed).toMatchObject({ phase: 'cancelled', completionReceipt: remote.job.completionReceipt });

    await call('save_free_state', { payload: register(3), expectedRevision: 2 });
    const third = await prepare(3);
    await step('create');
    for (let index = 0; index < third.chunkCount; index += 1) await step('upload', index);
    await step('preflight');
    await fake.control('POST', '/handover/settings', { importStep: 1 });
    const started = await step('import');
    expect(started.migration).toMatchObject({ phase: 'importing', processedItems: 1, canCancel: false });
    expect(await refusal(call('sign_zelto_migration', { action: 'cancel', chunkIndex: null }))).toBe(TEXTS.notCancellable);
    expect(await refusal(call('cancel_zelto_migration', { completionReceipt: remote.job.completionReceipt }))).toBe(
      TEXTS.importedItems,
    );
    expect((await call<Migration>('get_zelto_migration')).phase).toBe('importing');
  });

  it('refuses to go on once the register or the frozen archive was changed behind its back', async () => {
    await prepare();
    await step('create');
    sql('UPDATE free_state SET revision=2 WHERE id=1');
    expect(await refusal(call('sign_zelto_migration', { action: 'upload', chunkIndex: 0 }))).toBe(TEXTS.registerChanged);
    sql('UPDATE free_state SET revision=1 WHERE id=1');
    expect(await call<Envelope>('sign_zelto_migration', { action: 'upload', chunkIndex: 0 })).toMatchObject({ action: 'upload' });

    // One byte of the frozen archive flipped: every chunk read and every signed upload is refused.
    sql("UPDATE zelto_migration SET archive = CAST(X'5B' || substr(archive, 2) AS BLOB) WHERE id=1");
    expect(await refusal(call('read_zelto_migration_chunk', { index: 2 }))).toBe(TEXTS.archiveChanged);
    expect(await refusal(call('sign_zelto_migration', { action: 'upload', chunkIndex: 1 }))).toBe(TEXTS.archiveChanged);
    // Status needs neither: the service can still be asked.
    expect(await call<Envelope>('sign_zelto_migration', { action: 'status', chunkIndex: null })).toMatchObject({ action: 'status' });
  });

  it('reuses a signed upload for 239 seconds of the system clock and signs anew at 240', async () => {
    await prepare();
    await step('create');
    await host!.stop();
    const clock = join(home, 'clock');
    const at = (time: string) => writeFileSync(clock, `${time}\n`);
    at('2026-12-14 10:00:00');
    host = startHost({
      LD_PRELOAD: LIBFAKETIME,
      FAKETIME_TIMESTAMP_FILE: clock,
      FAKETIME_NO_CACHE: '1',
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
      ASAN_OPTIONS: 'verify_asan_link_order=0:detect_leaks=0',
    });
    const sign = () => call<Envelope>('sign_zelto_migration', { action: 'upload', chunkIndex: 1 });
    const first = await sign();
    expect(first.issuedAt).toBe(Date.UTC(2026, 11, 14, 10, 0, 0) / 1000);
    at('2026-12-14 10:03:59');
    expect(await sign()).toEqual(first);
    at('2026-12-14 09:56:01');
    expect(await sign()).toEqual(first);
    at('2026-12-14 10:04:00');
    const renewed = await sign();
    expect(renewed.requestId).not.toBe(first.requestId);
    expect(renewed.issuedAt).toBe(first.issuedAt + 240);
    expect(await sign()).toEqual(renewed);
  });
});
