// Drives the hand-over step by step over the native commands and the service, one operation at a time.
// The native hand-over is the only record: every job report goes back to it before the next step is
// chosen, and nothing is kept in page storage.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { operationGuard } from '../shell';
import { migrationClient, type MigrationCommandClient } from './migrationClient';
import { MigrationError, migrationErrorMessage } from './migrationErrors';
import { pageMigrationRemoteClient, type MigrationRemoteClient } from './migrationRemoteClient';
import type { MigrationAction, MigrationRemoteJob, MigrationTarget, NativeMigration, RemoteJobState } from './records';

export const OPERATION_RUNNING_MESSAGE = 'Ya hay una operación de migración en curso.';
export const PREPARE_FIRST_MESSAGE = 'Prepara una copia local primero.';
export const NO_REMOTE_JOB_MESSAGE = 'La copia todavía no tiene un trabajo remoto.';
export const IMPORT_START_UNSAVED_MESSAGE = 'No se pudo guardar el inicio de la importación.';
export const IMPORT_STALLED_MESSAGE = 'No se pudo confirmar el avance de la importación.';
export const REVIEW_NEEDED_MESSAGE = 'La migración necesita revisión antes de continuar.';
export const RECONCILIATION_NEEDED_MESSAGE = 'La importación iniciada necesita reconciliación.';
export const NOT_CANCELLABLE_MESSAGE = 'La migración no puede cancelarse en su estado actual.';
/** The native refusal of a cancel without the service's receipt once a remote job may exist. */
export const RECEIPT_REQUIRED_MESSAGE = 'La confirmación de migración no es válida.';

export type MigrationStage = 'idle' | 'checking' | 'preparing' | 'uploading' | 'preflight' | 'importing' | 'cancelling';

export interface MigrationControllerState {
  /** The native hand-over as last read or returned. */
  local: NativeMigration | null;
  /** The last job report applied. */
  remote: MigrationRemoteJob | null;
  /** A first read of the native state has finished, well or not. */
  initialized: boolean;
  busy: boolean;
  stage: MigrationStage;
  /** The last failure, in the words the user reads. */
  error: string | null;
  /** The last operation failed while the native hand-over had a remote job. */
  needsSync: boolean;
}

export interface MigrationController {
  readonly store: StoreApi<MigrationControllerState>;
  load(): Promise<NativeMigration | null>;
  prepare(target: MigrationTarget, expectedRevision: number): Promise<void>;
  upload(): Promise<void>;
  checkStatus(): Promise<void>;
  review(): Promise<void>;
  importAll(): Promise<void>;
  cancel(): Promise<void>;
}

const FINAL: readonly RemoteJobState[] = ['completed', 'cancelled'];
const NOTHING_TO_UPLOAD: readonly RemoteJobState[] = ['completed', 'cancelled', 'importing'];
const BEFORE_PREFLIGHT: readonly RemoteJobState[] = ['uploading', 'ready', 'blocked'];
const IMPORTABLE: readonly RemoteJobState[] = ['ready', 'importing'];

const initialState = (): MigrationControllerState => ({
  local: null,
  remote: null,
  initialized: false,
  busy: false,
  stage: 'idle',
  error: null,
  needsSync: false,
});

/** Remembers a running promise and forgets it once it settles, whatever the outcome. */
function track<T>(task: Promise<T>, forget: (task: Promise<T>) => void): Promise<T> {
  const clear = () => forget(task);
  task.then(clear, clear);
  return task;
}

export function createMigrationController(
  native: MigrationCommandClient = migrationClient,
  remoteClient?: MigrationRemoteClient,
): MigrationController {
  const store = createStore<MigrationControllerState>()(initialState);
  const remote = () => remoteClient ?? pageMigrationRemoteClient();
  let running: Promise<void> | null = null;
  let reading: Promise<NativeMigration | null> | null = null;
  // Grows whenever the controller itself replaces `local`, so that an older read cannot undo it.
  let changes = 0;

  const setStage = (stage: MigrationStage) => store.setState({ stage });

  const replaceLocal = (local: NativeMigration, remoteJob: MigrationRemoteJob | null) => {
    changes += 1;
    store.setState({ local, remote: remoteJob, needsSync: false });
  };

  async function readNative(counter: number): Promise<NativeMigration | null> {
    try {
      const local = await native.status();
      if (changes === counter) {
        const { remote: last } = store.getState();
        const same = last !== null && local !== null && last.jobId === local.jobId && last.snapshotHash === local.snapshotHash;
        store.setState({ local, initialized: true, remote: same ? last : null });
      }
      return local;
    } catch (failure) {
      if (changes === counter) store.setState({ initialized: true, error: migrationErrorMessage(failure) });
      throw failure;
    }
  }

  function load(): Promise<NativeMigration | null> {
    reading ??= track(readNative(changes), (task) => {
      if (reading === task) reading = null;
    });
    return reading;
  }

  async function runWork(stage: MigrationStage, work: () => Promise<void>, release: () => void): Promise<void> {
    store.setState({ busy: true, stage, error: null });
    try {
      await work();
    } catch (failure) {
      await load().catch(() => undefined);
      store.setState({ error: migrationErrorMessage(failure), needsSync: Boolean(store.getState().local?.jobId) });
      throw failure;
    } finally {
      release();
      running = null;
      store.setState({ busy: false, stage: 'idle' });
    }
  }

  /** One operation at a time, each a counted slot of the page's guard; a refusal leaves the store alone. */
  function run(stage: MigrationStage, work: () => Promise<void>): Promise<void> {
    if (running !== null) return Promise.reject(new Error(OPERATION_RUNNING_MESSAGE));
    let release: () => void;
    try {
      release = operationGuard.begin();
    } catch (refusal) {
      return Promise.reject(refusal);
    }
    const task = runWork(stage, work, release);
    running = task;
    return task;
  }

  function current(): NativeMigration {
    const { local } = store.getState();
    if (local === null || local.phase === 'cancelled') throw new Error(PREPARE_FIRST_MESSAGE);
    return local;
  }

  /** Hands the report to the native hand-over, closing it when the report is final. */
  async function apply(report: MigrationRemoteJob): Promise<void> {
    const local = current();
    const sameCopy =
      report.snapshotHash === local.snapshotHash &&
      report.sourceRevision === local.sourceRevision &&
      report.chunkCount === local.chunkCount &&
      (!local.jobId || report.jobId === local.jobId);
    if (!sameCopy) throw new MigrationError('MIGRATION_SOURCE_INVALID');
    let result = await native.checkpoint(report);
    if (report.state === 'completed') result = await native.finish(report.completionReceipt);
    if (report.state === 'cancelled') result = await native.cancel(report.completionReceipt);
    replaceLocal(result, report);
  }

  async function send(action: MigrationAction, chunkIndex?: number): Promise<MigrationRemoteJob> {
    const envelope = await native.sign(action, chunkIndex === undefined ? undefined : { chunkIndex });
    if (action === 'import') {
      // The signed import must be on record natively before the service can start it.
      const local = await native.status();
      if (local === null || local.phase !== 'importing') throw new Error(IMPORT_START_UNSAVED_MESSAGE);
      store.setState({ local });
    }
    const report = await remote().request(envelope);
    await apply(report);
    return report;
  }

  function statusStep(): Promise<MigrationRemoteJob> {
    if (!current().jobId) throw new Error(NO_REMOTE_JOB_MESSAGE);
    setStage('checking');
    return send('status');
  }

  async function upload(): Promise<void> {
    const local = current();
    let report = local.jobId ? await statusStep() : await send('create');
    if (NOTHING_TO_UPLOAD.includes(report.state)) return;
    if (report.state === 'uploading') {
      setStage('uploading');
      for (let index = 0; index < local.chunkCount && report.state === 'uploading'; index += 1) {
        if (!report.uploadedChunks.includes(index)) report = await send('upload', index);
      }
    }
    if (BEFORE_PREFLIGHT.includes(report.state)) {
      setStage('preflight');
      await send('preflight');
    }
  }

  async function review(): Promise<void> {
    const report = await statusStep();
    if (FINAL.includes(report.state)) return;
    setStage('preflight');
    await send('preflight');
  }

  async function importAll(): Promise<void> {
    let report = await statusStep();
    if (report.state === 'completed') return;
    if (!report.canImport || report.conflicts.length > 0 || !IMPORTABLE.includes(report.state)) {
      throw new MigrationError('MIGRATION_PREFLIGHT_REQUIRED');
    }
    setStage('importing');
    while (report.canImport && IMPORTABLE.includes(report.state)) {
      const before = report.processedItems;
      report = await send('import');
      if (report.state === 'completed' || report.state === 'blocked') break;
      if (report.processedItems <= before) throw new Error(IMPORT_STALLED_MESSAGE);
    }
    if (report.state !== 'completed') throw new Error(REVIEW_NEEDED_MESSAGE);
  }

  async function cancel(): Promise<void> {
    const local = current();
    if (local.phase === 'completed' || (local.phase === 'importing' && !local.jobId)) {
      throw new Error(RECONCILIATION_NEEDED_MESSAGE);
    }
    if (local.jobId) {
      await cancelRemote(await statusStep());
      return;
    }
    // Before any remote job the hand-over is cancelled here alone. Once a "create" was signed (its reply
    // lost) the service may hold a job this copy never learned: signing "create" again names it, and the
    // service's cancellation closes it.
    try {
      replaceLocal(await native.cancel(), null);
    } catch (refusal) {
      // Native refusals arrive as their bare sentence.
      if (refusal !== RECEIPT_REQUIRED_MESSAGE) throw refusal;
      await cancelRemote(await send('create'));
    }
  }

  async function cancelRemote(report: MigrationRemoteJob): Promise<void> {
    if (FINAL.includes(report.state)) return;
    if (!report.canCancel || report.processedItems !== 0) throw new Error(NOT_CANCELLABLE_MESSAGE);
    // The service's receipt closes the native hand-over when the report is applied.
    await send('cancel');
  }

  return {
    store,
    load,
    prepare: (target, expectedRevision) =>
      run('checking', async () => {
        await remote().eligibility(target);
        setStage('preparing');
        const local = await native.prepare(target, expectedRevision);
        replaceLocal(local, null);
        store.setState({ initialized: true });
      }),
    upload: () => run('uploading', upload),
    checkStatus: () => run('checking', async () => void (await statusStep())),
    review: () => run('checking', review),
    importAll: () => run('checking', importAll),
    cancel: () => run('cancelling', cancel),
  };
}

/** The page's controller, made when the page loads; it calls nothing until an operation is asked of it. */
export const migrationController: MigrationController = createMigrationController();
