import { afterEach, describe, expect, it } from 'vitest';
import { operationGuard } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { migrationClient, type MigrationCommandClient } from './migrationClient';
import type { MigrationRemoteJob } from './records';
import { NativeHandOver } from './testing/nativeHandOver';
import { sameMigrationTarget } from './sameMigrationTarget';

const TARGET = { tenantDocumentId: 'tenant-1', branchDocumentId: 'branch-centro', registerDocumentId: 'register-1' };
const JOB = { jobId: '3f1c2f4e-9a7b-4c1d-8e2f-0a1b2c3d4e5f', state: 'ready' } as unknown as MigrationRemoteJob;

describe('migrationClient', () => {
  let shell: FakeShell | undefined;
  afterEach(() => shell?.remove());

  it.each<[string, (client: MigrationCommandClient) => Promise<unknown>, string, Record<string, unknown>]>([
    ['status', (c) => c.status(), 'get_zelto_migration', {}],
    ['prepare', (c) => c.prepare(TARGET, 12), 'prepare_zelto_migration', { target: TARGET, expectedRevision: 12 }],
    ['chunk', (c) => c.chunk(3), 'read_zelto_migration_chunk', { index: 3 }],
    ['sign an upload of chunk 0', (c) => c.sign('upload', { chunkIndex: 0 }), 'sign_zelto_migration', { action: 'upload', chunkIndex: 0 }],
    ['sign a status', (c) => c.sign('status'), 'sign_zelto_migration', { action: 'status', chunkIndex: null }],
    ['sign without chunkIndex', (c) => c.sign('preflight', {}), 'sign_zelto_migration', { action: 'preflight', chunkIndex: null }],
    ['sign with a null chunkIndex', (c) => c.sign('create', { chunkIndex: null }), 'sign_zelto_migration', { action: 'create', chunkIndex: null }],
    ['checkpoint', (c) => c.checkpoint(JOB), 'checkpoint_zelto_migration', { job: JOB }],
    ['finish', (c) => c.finish('a.b.c'), 'finish_zelto_migration', { completionReceipt: 'a.b.c' }],
    ['finish without a receipt', (c) => c.finish(), 'finish_zelto_migration', {}],
    ['cancel', (c) => c.cancel('a.b.c'), 'cancel_zelto_migration', { completionReceipt: 'a.b.c' }],
    ['cancel without a receipt', (c) => c.cancel(), 'cancel_zelto_migration', { completionReceipt: null }],
    ['cancel with null', (c) => c.cancel(null), 'cancel_zelto_migration', { completionReceipt: null }],
    ['cancel with the empty text', (c) => c.cancel(''), 'cancel_zelto_migration', { completionReceipt: '' }],
    ['saveImportedRecord', (c) => c.saveImportedRecord('{"id":1}', 'venta-1'), 'save_zelto_imported_record', { payload: '{"id":1}', sourceId: 'venta-1' }],
  ])('%s calls its command with exactly its arguments', async (_case, call, command, args) => {
    shell = installFakeShell(() => ({ answered: command }));
    await expect(call(migrationClient)).resolves.toEqual({ answered: command });
    expect(shell.calls).toEqual([{ command, args }]);
  });

  it('finish without a receipt is refused by the command as a missing argument', async () => {
    const native = new NativeHandOver({ trustedKey: { keyId: 'servicio', publicKey: 'A'.repeat(43) } });
    shell = installFakeShell((command, args) => native.invoke(command, args));
    await expect(migrationClient.finish()).rejects.toBe(
      'invalid args `completionReceipt` for command `finish_zelto_migration`: missing required key',
    );
  });

  it('counts each call as a running operation until it settles, on failure too', async () => {
    let seen = -1;
    shell = installFakeShell(() => {
      seen = operationGuard.store.getState().active;
      throw 'Prepara la migración antes de continuar.';
    });
    // The command's sentence comes back as it is, neither wrapped nor reworded.
    await expect(migrationClient.sign('status')).rejects.toBe('Prepara la migración antes de continuar.');
    expect(seen).toBe(1);
    expect(operationGuard.store.getState().active).toBe(0);
  });

  it('outside the desktop shell refuses every operation without touching the guard', async () => {
    const counts: number[] = [];
    const stop = operationGuard.store.subscribe((state) => counts.push(state.active));
    try {
      for (const call of [() => migrationClient.status(), () => migrationClient.cancel(), () => migrationClient.sign('status')]) {
        await expect(call()).rejects.toThrow(
          new Error('La migración de Zelto requiere la aplicación de escritorio y su caja local original.'),
        );
      }
      expect(counts).toEqual([]);
    } finally {
      stop();
    }
  });

  it('calls nothing while an update holds maintenance', async () => {
    shell = installFakeShell(() => null);
    const release = operationGuard.acquireMaintenance();
    try {
      await expect(migrationClient.status()).rejects.toThrow('Zelto está preparando una actualización. Espera a que termine antes de iniciar otra operación.');
      expect(shell.calls).toEqual([]);
    } finally {
      release();
    }
  });
});

describe('sameMigrationTarget', () => {
  it('compares the three ids as exact texts', () => {
    expect(sameMigrationTarget(TARGET, { ...TARGET })).toBe(true);
    expect(sameMigrationTarget(TARGET, { ...TARGET, branchDocumentId: 'Branch-Centro' })).toBe(false);
    expect(sameMigrationTarget(TARGET, { ...TARGET, registerDocumentId: 'register-2' })).toBe(false);
  });
});
