// The controller driving hand-overs against the in-process fake service, with the native commands played
// by the stand-in behind the page's bridge, so every native call goes through `migrationClient`.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { operationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { createMigrationController, IMPORT_STALLED_MESSAGE, NOT_CANCELLABLE_MESSAGE, OPERATION_RUNNING_MESSAGE, REVIEW_NEEDED_MESSAGE } from './migrationController';
import { migrationClient } from './migrationClient';
import { MIGRATION_MESSAGES, MigrationError } from './migrationErrors';
import { INCOMPATIBLE_REPORT_MESSAGE, migrationRemoteClient } from './migrationRemoteClient';
import type { ServiceClient } from '../service';
import type { NativeMigration } from './records';
import { handOverFixture, type HandOverFake } from './testing/handOverFake';
import { NATIVE_TEXTS, type NativeHandOver } from './testing/nativeHandOver';

const TARGET = { tenantDocumentId: 'tenant-cafe-norte', branchDocumentId: 'branch-centro', registerDocumentId: 'register-caja-1' };
const CONFLICT = { code: 'SKU_TAKEN', type: 'product', sourceId: 'latte', message: 'El SKU ya existe.' };
const SERVICE_TIMEOUT = 'Quolvane tardó demasiado en responder. La operación no se vuelve a enviar automáticamente.';

/** A promise with its resolve, to hold an answer back. */
function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { open, opened };
}

describe('the hand-over controller', () => {
  let fake: HandOverFake;
  let native: NativeHandOver;
  let client: ServiceClient;
  let shell: FakeShell;
  // Runs before the stand-in answers a command; a test may hold a command back with it.
  let before: (command: string) => Promise<void> | void;
  let controller: ReturnType<typeof createMigrationController>;

  const state = () => controller.store.getState();
  const commands = () => shell.calls.map(({ command }) => command.replace(/_zelto_migration$/, ''));
  const prepared = async () => {
    await controller.prepare(TARGET, native.revision);
    return state().local!;
  };

  beforeEach(() => {
    const fixture = handOverFixture();
    ({ fake, native, client } = fixture);
    before = () => undefined;
    shell = installFakeShell(async (command, args) => {
      const answer = native.invoke(command, args);
      await before(command);
      return answer;
    });
    controller = createMigrationController(migrationClient, migrationRemoteClient(client, fake.transport));
  });
  afterEach(() => shell.remove());

  it('takes a copy from eligibility through uploads, preflight and import to a finished hand-over', async () => {
    expect(await controller.load()).toBeNull();
    expect(state()).toMatchObject({ initialized: true, local: null });

    const local = await prepared();
    expect(local).toMatchObject({ phase: 'prepared', jobId: null, chunkCount: 2, target: TARGET });
    expect(fake.sentActions()).toEqual(['eligibility']);

    await controller.upload();
    expect(fake.sentActions()).toEqual(['eligibility', 'create', 'upload', 'upload', 'preflight']);
    expect(state().local).toMatchObject({ phase: 'ready', uploadedChunks: [0, 1], canImport: true });
    expect(state().remote).toMatchObject({ state: 'ready', jobId: state().local!.jobId });

    shell.calls.length = 0;
    await controller.importAll();
    // 43 items in steps of 25: two imports, each recorded natively before it is sent; the last report closes the copy.
    expect(commands()).toEqual(['sign', 'checkpoint', 'sign', 'get', 'checkpoint', 'sign', 'get', 'checkpoint', 'finish']);
    expect(fake.handOverRoutes().slice(-3)).toEqual(['POST /api/zelto/migration/status', 'POST /api/mobile/zelto/migrations', 'POST /api/mobile/zelto/migrations']);
    expect(state()).toMatchObject({ busy: false, stage: 'idle', error: null, needsSync: false });
    expect(state().local).toMatchObject({ phase: 'completed', processedItems: 43, totalItems: 43, canImport: false, canCancel: false });
    expect(state().local!.completionReceipt).toBe(state().remote!.completionReceipt);
    expect(operationGuard.store.getState().active).toBe(0);

    // Asked again, a completed job changes nothing; a receipt signed with another key is refused natively.
    await controller.importAll();
    expect(state().local!.phase).toBe('completed');
    fake.control('POST', '/handover/faults', { action: 'status', mode: 'receipt-other-key' });
    await expect(controller.checkStatus()).rejects.toBe(NATIVE_TEXTS.receiptSignature);
    expect(state().local).toMatchObject({ phase: 'completed' });
    await expect(controller.cancel()).rejects.toThrow('La importación iniciada necesita reconciliación.');
  });

  it('resumes an upload whose reply was lost, sending only the chunks the service does not list', async () => {
    await prepared();
    fake.control('POST', '/handover/faults', { action: 'upload', mode: 'lost-reply' });
    await expect(controller.upload()).rejects.toThrow(SERVICE_TIMEOUT);
    expect(state()).toMatchObject({ error: MIGRATION_MESSAGES.other, needsSync: true, stage: 'idle', busy: false });
    expect(state().local!.uploadedChunks).toEqual([]);

    await controller.upload();
    expect(fake.sentActions()).toEqual(['eligibility', 'create', 'upload', 'status', 'upload', 'preflight']);
    const uploads = fake.handOverSent.filter((request) => (request.body as { action: string }).action === 'upload');
    expect(uploads.map((request) => JSON.parse((request.body as { payload: string }).payload).index)).toEqual([0, 1]);
    expect(state()).toMatchObject({ error: null, needsSync: false });
    expect(state().local).toMatchObject({ phase: 'ready', uploadedChunks: [0, 1] });
  });

  it('stops importing when the service reports no progress, and when it blocks on conflicts', async () => {
    await prepared();
    await controller.upload();
    fake.control('POST', '/handover/settings', { importStep: 0 });
    await expect(controller.importAll()).rejects.toThrow(IMPORT_STALLED_MESSAGE);
    expect(fake.sentActions().filter((action) => action === 'import')).toHaveLength(1);
    expect(state()).toMatchObject({ error: MIGRATION_MESSAGES.other, needsSync: true });
    expect(state().local).toMatchObject({ phase: 'importing', processedItems: 0 });
  });

  it('refuses to import while the preflight lists conflicts', async () => {
    fake.control('POST', '/handover/settings', { conflicts: [CONFLICT] });
    await prepared();
    await controller.upload();
    expect(state().local).toMatchObject({ phase: 'blocked', conflicts: [CONFLICT], canImport: false });
    const failure = await controller.importAll().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(MigrationError);
    expect((failure as MigrationError).code).toBe('MIGRATION_PREFLIGHT_REQUIRED');
    expect(state().error).toBe(MIGRATION_MESSAGES.conflicts);
    expect(fake.sentActions()).not.toContain('import');
  });

  it('ends an import loop at a blocked report, as needing review', async () => {
    await prepared();
    await controller.upload();
    fake.control('POST', '/handover/settings', { importStep: 10 });
    // A service that blocks the job once the import started: the loop stops at that report.
    const service = migrationRemoteClient(client, fake.transport);
    const blocking = createMigrationController(migrationClient, {
      eligibility: (target) => service.eligibility(target),
      request: async (envelope) => {
        const report = await service.request(envelope);
        return envelope.action === 'import' ? { ...report, state: 'blocked', canImport: false, conflicts: [CONFLICT] } : report;
      },
    });
    await blocking.load();
    await expect(blocking.importAll()).rejects.toThrow(REVIEW_NEEDED_MESSAGE);
    expect(fake.sentActions().filter((action) => action === 'import')).toHaveLength(1);
    expect(blocking.store.getState().local).toMatchObject({ phase: 'importing', processedItems: 10, conflicts: [CONFLICT] });
  });

  it('passes a service refusal of an import on in the user\'s words', async () => {
    await prepared();
    await controller.upload();
    fake.control('POST', '/handover/faults', { action: 'import', mode: 'error', status: 503, code: 'MIGRATION_UNAVAILABLE' });
    await expect(controller.importAll()).rejects.toMatchObject({ status: 503, code: 'MIGRATION_UNAVAILABLE' });
    expect(state()).toMatchObject({ error: MIGRATION_MESSAGES.unavailable, needsSync: true });
    // The signed import is on record natively; the service's status says where the job stands.
    expect(state().local).toMatchObject({ phase: 'importing', canImport: false });
  });

  describe('cancel', () => {
    it('cancels a copy without a remote job here alone, asking the service nothing', async () => {
      await prepared();
      await controller.cancel();
      expect(shell.calls.at(-1)).toEqual({ command: 'cancel_zelto_migration', args: { completionReceipt: null } });
      expect(state().local).toMatchObject({ phase: 'cancelled', canCancel: false });
      expect(state().local!.completionReceipt).toBeUndefined();
      expect(state()).toMatchObject({ remote: null, needsSync: false, error: null });
      expect(fake.sentActions()).toEqual(['eligibility']);
      // A cancelled copy is no copy: every step asks for a new preparation.
      await expect(controller.upload()).rejects.toThrow('Prepara una copia local primero.');
    });

    it('cancels a remote job on the service and closes the copy with its receipt', async () => {
      await prepared();
      await controller.upload();
      await controller.cancel();
      expect(fake.sentActions().slice(-2)).toEqual(['status', 'cancel']);
      expect(fake.handOverRoutes().at(-1)).toBe('POST /api/zelto/migration/cancel');
      expect(commands().slice(-3)).toEqual(['sign', 'checkpoint', 'cancel']);
      expect(state().local).toMatchObject({ phase: 'cancelled' });
      expect(state().local!.completionReceipt).toBe(state().remote!.completionReceipt);
      // A cancelled copy is no copy any more.
      await expect(controller.cancel()).rejects.toThrow('Prepara una copia local primero.');
    });

    it('learns a job whose creation reply was lost by signing "create" again, then cancels it there', async () => {
      await prepared();
      fake.control('POST', '/handover/faults', { action: 'create', mode: 'lost-reply' });
      await expect(controller.upload()).rejects.toThrow(SERVICE_TIMEOUT);
      expect(state().local).toMatchObject({ phase: 'prepared', jobId: null });

      await controller.cancel();
      // The local cancel is refused natively; "create" signed again names the job; its cancellation closes the copy.
      expect(commands().slice(-6)).toEqual(['cancel', 'sign', 'checkpoint', 'sign', 'checkpoint', 'cancel']);
      expect(fake.sentActions().slice(-3)).toEqual(['create', 'create', 'cancel']);
      expect(state().local).toMatchObject({ phase: 'cancelled' });
      expect(state().local!.completionReceipt).toBe(state().remote!.completionReceipt);
    });

    it('refuses once the service has imported items', async () => {
      await prepared();
      await controller.upload();
      fake.control('POST', '/handover/settings', { importStep: 10 });
      fake.control('POST', '/handover/faults', { action: 'import', mode: 'lost-reply' });
      await expect(controller.importAll()).rejects.toThrow(SERVICE_TIMEOUT);
      expect(state().local).toMatchObject({ phase: 'importing', processedItems: 0 });

      await expect(controller.cancel()).rejects.toThrow(NOT_CANCELLABLE_MESSAGE);
      expect(fake.sentActions().at(-1)).toBe('status');
      expect(state().local).toMatchObject({ phase: 'importing', processedItems: 10, canCancel: false });
      expect(state().error).toBe(MIGRATION_MESSAGES.other);
    });
  });

  it('drops a native read that answers after a cancellation', async () => {
    await prepared();
    const held = gate();
    before = (command) => (command === 'get_zelto_migration' ? held.opened : undefined);
    const late = controller.load();
    before = () => undefined;
    await controller.cancel();
    held.open();
    // The read answered the copy as it was before the cancel; the store keeps the cancellation.
    expect((await late)!.phase).toBe('prepared');
    expect(state().local!.phase).toBe('cancelled');
  });

  it('is made without calling anything: no native command, no service request', () => {
    createMigrationController();
    expect(shell.calls).toEqual([]);
    expect(fake.handOverSent).toEqual([]);
  });

  it('shares one read between overlapping loads', async () => {
    const [first, second] = [controller.load(), controller.load()];
    expect(first).toBe(second);
    await first;
    expect(commands()).toEqual(['get']);
  });

  it('runs one operation at a time and refuses another without touching the store', async () => {
    await prepared();
    const held = gate();
    before = (command) => (command === 'sign_zelto_migration' ? held.opened : undefined);
    const running = controller.upload();
    expect(state()).toMatchObject({ busy: true, stage: 'uploading' });
    expect(operationGuard.store.getState().active).toBeGreaterThanOrEqual(1);
    const snapshot = state();
    await expect(controller.importAll()).rejects.toThrow(OPERATION_RUNNING_MESSAGE);
    await expect(controller.cancel()).rejects.toThrow(OPERATION_RUNNING_MESSAGE);
    expect(state()).toBe(snapshot);
    held.open();
    before = () => undefined;
    await running;
    expect(state()).toMatchObject({ busy: false, stage: 'idle' });
    expect(operationGuard.store.getState().active).toBe(0);
  });

  it('starts nothing while an update holds maintenance', async () => {
    await prepared();
    const calls = shell.calls.length;
    const release = operationGuard.acquireMaintenance();
    try {
      const snapshot = state();
      await expect(controller.upload()).rejects.toThrow('Zelto está preparando una actualización.');
      expect(state()).toBe(snapshot);
      expect(shell.calls).toHaveLength(calls);
    } finally {
      release();
    }
  });

  it('refuses a destination the service answers for another target', async () => {
    fake.control('POST', '/handover/settings', { eligibleTarget: { ...TARGET, registerDocumentId: 'register-caja-2' } });
    await expect(controller.prepare(TARGET, native.revision)).rejects.toMatchObject({ code: 'MIGRATION_TARGET_CHANGED' });
    expect(commands()).toEqual(['get']);
    expect(state()).toMatchObject({ local: null, error: MIGRATION_MESSAGES.destination, needsSync: false });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['another job', { mode: 'other-job' }, MIGRATION_MESSAGES.source],
    ['another copy', { mode: 'other-snapshot' }, MIGRATION_MESSAGES.source],
    ['completed without its receipt', { mode: 'completed-without-receipt' }, MIGRATION_MESSAGES.other],
    ['no such route', { mode: 'error', status: 404, code: 'NOT_FOUND' }, MIGRATION_MESSAGES.unavailable],
    ['an expired session', { mode: 'error', status: 401, code: 'MIGRATION_SIGNATURE_INVALID' }, MIGRATION_MESSAGES.session],
  ])('keeps a status report of %s from the native side', async (_case, fault, sentence) => {
    await prepared();
    await controller.upload();
    const before = state().local as NativeMigration;
    shell.calls.length = 0;
    fake.control('POST', '/handover/faults', { action: 'status', ...fault });
    await expect(controller.checkStatus()).rejects.toBeDefined();
    expect(commands()).not.toContain('checkpoint');
    expect(state()).toMatchObject({ error: sentence, needsSync: true, stage: 'idle' });
    expect(state().local).toEqual(before);
  });

  it('names an incompatible status reply as such', async () => {
    await prepared();
    await controller.upload();
    fake.control('POST', '/handover/faults', { action: 'status', mode: 'completed-without-receipt' });
    await expect(controller.checkStatus()).rejects.toMatchObject({ message: INCOMPATIBLE_REPORT_MESSAGE, status: 502, code: 'INVALID_RESPONSE' });
  });
});
