// The page's only way to the native hand-over commands: each operation is one guarded command call,
// with the page's values as its arguments and the command's answer handed back as it comes.
import { guardedInvoke, isNativeApp } from '../shell';
import type { MigrationAction, MigrationChunk, MigrationEnvelope, MigrationRemoteJob, MigrationTarget, NativeMigration } from './records';

export const DESKTOP_REQUIRED_MESSAGE = 'La migración de Zelto requiere la aplicación de escritorio y su caja local original.';

export interface SignOptions {
  chunkIndex?: number | null;
}

/** The eight hand-over commands; a failure rejects with the command's own sentence. */
export interface MigrationCommandClient {
  status(): Promise<NativeMigration | null>;
  prepare(target: MigrationTarget, expectedRevision: number): Promise<NativeMigration>;
  chunk(index: number): Promise<MigrationChunk>;
  sign(action: MigrationAction, options?: SignOptions): Promise<MigrationEnvelope>;
  checkpoint(job: MigrationRemoteJob): Promise<NativeMigration>;
  finish(completionReceipt?: string): Promise<NativeMigration>;
  cancel(completionReceipt?: string | null): Promise<NativeMigration>;
  saveImportedRecord(payload: string, sourceId: string): Promise<string>;
}

/** Outside the desktop shell nothing is called and the operation guard is not touched. */
function runMigrationCommand<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!isNativeApp()) return Promise.reject(new Error(DESKTOP_REQUIRED_MESSAGE));
  return (args === undefined ? guardedInvoke(command) : guardedInvoke(command, args)) as Promise<T>;
}

export const migrationClient: MigrationCommandClient = Object.freeze({
  status: () => runMigrationCommand<NativeMigration | null>('get_zelto_migration'),
  prepare: (target: MigrationTarget, expectedRevision: number) =>
    runMigrationCommand<NativeMigration>('prepare_zelto_migration', { target, expectedRevision }),
  chunk: (index: number) => runMigrationCommand<MigrationChunk>('read_zelto_migration_chunk', { index }),
  // A chunk index of 0 is an index: only an absent or null one becomes null.
  sign: (action: MigrationAction, options?: SignOptions) =>
    runMigrationCommand<MigrationEnvelope>('sign_zelto_migration', { action, chunkIndex: options?.chunkIndex ?? null }),
  checkpoint: (job: MigrationRemoteJob) => runMigrationCommand<NativeMigration>('checkpoint_zelto_migration', { job }),
  // Without a receipt the key is left out, and the command refuses the call as a missing argument.
  finish: (completionReceipt?: string) =>
    runMigrationCommand<NativeMigration>('finish_zelto_migration', completionReceipt === undefined ? {} : { completionReceipt }),
  // No receipt is null; the empty text is sent as it is.
  cancel: (completionReceipt?: string | null) =>
    runMigrationCommand<NativeMigration>('cancel_zelto_migration', { completionReceipt: completionReceipt ?? null }),
  saveImportedRecord: (payload: string, sourceId: string) =>
    runMigrationCommand<string>('save_zelto_imported_record', { payload, sourceId }),
});
