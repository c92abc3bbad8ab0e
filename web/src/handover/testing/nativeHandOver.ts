// A stand-in for the register's native hand-over commands, for page tests while the native side is not
// behind the bridge: one prepared copy of random bytes, envelopes signed with an Ed25519 installation key
// over the signing text, job reports checked against the copy, and receipts verified against the
// service's key. It answers as the bridge does: the command's JSON value, or a rejection with its bare
// sentence. Only the rules the page's procedure meets are played; the register itself is not modelled.
// Test-only.
import { createHash, createPublicKey, generateKeyPairSync, randomBytes, randomUUID, sign, verify, type KeyObject } from 'node:crypto';
import type { MigrationAction, MigrationEnvelope, MigrationManifest, MigrationRemoteJob, MigrationTarget, NativeMigration } from '../records';

export const CHUNK_BYTES = 262_144;
const SIGNING_TAG = 'quolvane-zelto-migration-v1';
const REUSE_WINDOW_SECONDS = 240;
const ACTIONS: readonly string[] = ['preflight', 'create', 'upload', 'import', 'status', 'cancel'];
const KEPT_ACTIONS: readonly string[] = ['create', 'upload', 'import', 'cancel'];
const TARGET_ID = /^[A-Za-z0-9_-]{1,128}$/;
const JOB_ID = /^(?:[0-9a-f]{32}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i;

export const NATIVE_TEXTS = Object.freeze({
  target: 'Selecciona una empresa, sucursal y caja autorizadas para la migración.',
  otherPrepared: 'Ya existe una migración preparada para otro destino o revisión. Recupera esa migración antes de continuar.',
  registerChanged: 'La caja local cambió. Vuelve a revisar la información antes de migrarla.',
  action: 'La acción de migración no es válida.',
  prepareFirst: 'Prepara la migración antes de continuar.',
  final: 'La migración ya tiene una confirmación final.',
  cancelNotAllowed: 'Consulta el estado de la migración; el servidor debe confirmar que todavía puede cancelarse.',
  noJob: 'Primero recupera o crea el trabajo remoto de migración.',
  chunkMissing: 'Selecciona la parte de migración.',
  chunkInvalid: 'La parte de migración no es válida.',
  chunkWithOtherAction: 'La parte sólo corresponde a una carga de migración.',
  importNotAllowed: 'Revisa y confirma el estado remoto de la migración antes de importar.',
  notPrepared: 'No hay una migración preparada.',
  foreignReport: 'La respuesta no corresponde al trabajo de migración preparado.',
  finalBackwards: 'La confirmación final de migración no puede retroceder.',
  receiptMissing: 'Falta la confirmación firmada de migración.',
  receiptStateMismatch: 'La confirmación firmada no coincide con el estado remoto.',
  completedKept: 'La migración completada conserva la caja local en consulta.',
  importedItems: 'La migración ya confirmó registros importados y debe reconciliarse antes de continuar.',
  cancelledFinal: 'La cancelación confirmada de migración no puede retroceder.',
  receiptActionMismatch: 'La confirmación firmada no corresponde a la acción solicitada.',
  receiptInvalid: 'La confirmación de migración no es válida.',
  receiptUnreadable: 'La confirmación no es válida.',
  receiptSigner: 'La confirmación de migración tiene un firmante no autorizado.',
  receiptSignature: 'La firma de migración no es válida.',
  receiptForeign: 'La confirmación no corresponde a esta migración o su destino.',
});

/** The service's receipt key as the register trusts it: its id and its public key as base64url. */
export interface TrustedReceiptKey {
  keyId: string;
  publicKey: string;
}

export interface NativeHandOverOptions {
  trustedKey: TrustedReceiptKey;
  /** The offline register's revision. */
  revision?: number;
  /** Size of the frozen copy in bytes. */
  archiveBytes?: number;
  manifest?: MigrationManifest;
}

interface Stored {
  public: NativeMigration;
  importAttempted: boolean;
  createAttempted: boolean;
  requests: Map<string, MigrationEnvelope>;
  archive: Buffer;
}

type Args = Record<string, unknown>;

export const DEFAULT_MANIFEST: MigrationManifest = Object.freeze({
  version: 1, productCount: 10, customerCount: 2, saleCount: 30, closedShiftCount: 1, heldOrderCount: 0, assetCount: 1,
});

const digest = (bytes: Buffer | string) => createHash('sha256').update(bytes).digest('base64url');
const nowSeconds = () => Math.floor(Date.now() / 1000);
const clone = <T>(value: T): T => structuredClone(value);

/** The bytes of unpadded base64url text, only when the text is their exact encoding. */
function base64url(text: string): Buffer | undefined {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) return undefined;
  const bytes = Buffer.from(text, 'base64url');
  return bytes.toString('base64url') === text ? bytes : undefined;
}

function jsonPart(text: string): Record<string, unknown> | undefined {
  const bytes = base64url(text);
  try {
    const value: unknown = bytes && JSON.parse(bytes.toString('utf8'));
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

export class NativeHandOver {
  readonly revision: number;
  readonly installationId: string;
  private readonly devicePublicKey: string;
  private readonly signingKey: KeyObject;
  private readonly receiptKey: KeyObject;
  private stored: Stored | null = null;

  constructor(private readonly options: NativeHandOverOptions) {
    this.revision = options.revision ?? 12;
    const { privateKey, publicKey } = generateKeyPairSync('ed25519');
    this.signingKey = privateKey;
    this.devicePublicKey = publicKey.export({ format: 'jwk' }).x as string;
    this.installationId = digest(Buffer.from(this.devicePublicKey, 'base64url'));
    this.receiptKey = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: options.trustedKey.publicKey }, format: 'jwk' });
  }

  /** The stored hand-over's requests map, as keys, for tests of reuse and pruning. */
  requestKeys(): string[] {
    return [...(this.stored?.requests.keys() ?? [])];
  }

  /** Answers one command as the bridge does: a value, or a rejection with the bare sentence. */
  async invoke(command: string, args: Args = {}): Promise<unknown> {
    switch (command) {
      case 'get_zelto_migration':
        return this.stored ? clone(this.stored.public) : null;
      case 'prepare_zelto_migration':
        return this.prepare(args.target, args.expectedRevision);
      case 'sign_zelto_migration':
        return this.sign(args.action, args.chunkIndex);
      case 'checkpoint_zelto_migration':
        return this.checkpoint(args.job as MigrationRemoteJob);
      case 'finish_zelto_migration':
        if (!Object.hasOwn(args, 'completionReceipt')) {
          throw 'invalid args `completionReceipt` for command `finish_zelto_migration`: missing required key';
        }
        return this.close(args.completionReceipt as string, 'completed');
      case 'cancel_zelto_migration':
        return this.close((args.completionReceipt as string | null | undefined) ?? null, 'cancelled');
      default:
        throw `The hand-over stand-in does not play ${command}.`;
    }
  }

  private prepare(target: unknown, expectedRevision: unknown): NativeMigration {
    const given = target as Record<string, unknown>;
    const names = ['tenantDocumentId', 'branchDocumentId', 'registerDocumentId'];
    const valid = typeof target === 'object' && target !== null && Object.keys(given).length === 3 &&
      names.every((name) => typeof given[name] === 'string' && TARGET_ID.test(given[name]));
    if (!valid) throw NATIVE_TEXTS.target;
    const wanted = given as unknown as MigrationTarget;
    const held = this.stored?.public.phase === 'cancelled' ? null : this.stored;
    if (held) {
      const same = names.every((name) => held.public.target[name as keyof MigrationTarget] === wanted[name as keyof MigrationTarget]);
      if (same && held.public.sourceRevision === expectedRevision) return clone(held.public);
      throw NATIVE_TEXTS.otherPrepared;
    }
    if (expectedRevision !== this.revision) throw NATIVE_TEXTS.registerChanged;
    const archive = randomBytes(this.options.archiveBytes ?? CHUNK_BYTES + 1000);
    const id = randomUUID();
    this.stored = {
      public: {
        id, installationId: this.installationId, target: { ...wanted }, sourceRevision: this.revision,
        snapshotHash: digest(archive), totalBytes: archive.length, chunkCount: Math.ceil(archive.length / CHUNK_BYTES),
        manifest: { ...(this.options.manifest ?? DEFAULT_MANIFEST) }, backupPath: `/descargas/Quolvane Zelto/zelto-antes-de-migrar-${id}.json`,
        phase: 'prepared', jobId: null, uploadedChunks: [], processedItems: 0, totalItems: 0, conflicts: [],
        canImport: false, canCancel: true,
      },
      importAttempted: false,
      createAttempted: false,
      requests: new Map(),
      archive,
    };
    return clone(this.stored.public);
  }

  private payload(stored: Stored, action: string, chunkIndex: unknown): string {
    const copy = stored.public;
    if (action === 'create') {
      // Members in ascending order of their names, the manifest's too.
      const { assetCount, closedShiftCount, customerCount, heldOrderCount, productCount, saleCount, version } = copy.manifest;
      const manifest = { assetCount, closedShiftCount, customerCount, heldOrderCount, productCount, saleCount, version };
      const { chunkCount, snapshotHash, sourceRevision, totalBytes } = copy;
      return JSON.stringify({ chunkCount, manifest, snapshotHash, sourceRevision, totalBytes });
    }
    if (action !== 'upload') return '{}';
    if (chunkIndex === null || chunkIndex === undefined) throw NATIVE_TEXTS.chunkMissing;
    const index = chunkIndex as number;
    if (index >= copy.chunkCount) throw NATIVE_TEXTS.chunkInvalid;
    const chunk = stored.archive.subarray(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES);
    return JSON.stringify({ index, chunkBase64: chunk.toString('base64'), chunkHash: digest(chunk) });
  }

  private sign(action: unknown, chunkIndex: unknown): MigrationEnvelope {
    if (typeof action !== 'string' || !ACTIONS.includes(action)) throw NATIVE_TEXTS.action;
    const stored = this.stored;
    if (!stored) throw NATIVE_TEXTS.prepareFirst;
    const copy = stored.public;
    if ((copy.phase === 'completed' || copy.phase === 'cancelled') && action !== 'status') throw NATIVE_TEXTS.final;
    if (action === 'cancel' && !copy.canCancel) throw NATIVE_TEXTS.cancelNotAllowed;
    if (action !== 'create' && !copy.jobId) throw NATIVE_TEXTS.noJob;
    const payload = this.payload(stored, action, chunkIndex);
    if (chunkIndex !== null && chunkIndex !== undefined && action !== 'upload') throw NATIVE_TEXTS.chunkWithOtherAction;
    const key = `${action}:${digest(payload)}`;
    const issuedAt = nowSeconds();
    const earlier = KEPT_ACTIONS.includes(action) ? stored.requests.get(key) : undefined;
    if (earlier && Math.abs(earlier.issuedAt - issuedAt) < REUSE_WINDOW_SECONDS) return clone(earlier);
    if (action === 'import' && !copy.canImport) throw NATIVE_TEXTS.importNotAllowed;
    const envelope: MigrationEnvelope = {
      installationId: this.installationId, devicePublicKey: this.devicePublicKey, requestId: randomUUID(), issuedAt,
      action: action as MigrationAction, jobId: action === 'create' ? '' : (copy.jobId ?? ''), ...copy.target, payload, signature: '',
    };
    const text = JSON.stringify([SIGNING_TAG, envelope.installationId, envelope.devicePublicKey, envelope.requestId,
      envelope.issuedAt, envelope.action, envelope.jobId, envelope.tenantDocumentId, envelope.branchDocumentId,
      envelope.registerDocumentId, digest(payload)]);
    envelope.signature = sign(null, Buffer.from(text, 'utf8'), this.signingKey).toString('base64url');
    if (!KEPT_ACTIONS.includes(action)) return envelope;
    if (action === 'create') stored.createAttempted = true;
    if (action === 'import') {
      stored.importAttempted = true;
      Object.assign(copy, { phase: 'importing', canImport: false, canCancel: false });
    }
    stored.requests.set(key, envelope);
    return clone(envelope);
  }

  /** Whether the report fits the stored copy and job, within the native bounds. */
  private fits(job: MigrationRemoteJob, copy: NativeMigration): boolean {
    const chunks = job.uploadedChunks;
    return JOB_ID.test(job.jobId) && (!copy.jobId || copy.jobId === job.jobId) &&
      job.snapshotHash === copy.snapshotHash && job.sourceRevision === copy.sourceRevision && job.chunkCount === copy.chunkCount &&
      job.processedItems <= job.totalItems && job.processedItems >= copy.processedItems &&
      chunks.length <= job.chunkCount && new Set(chunks).size === chunks.length && chunks.every((index) => index < job.chunkCount) &&
      job.conflicts.length <= 500;
  }

  private checkpoint(job: MigrationRemoteJob): NativeMigration {
    const stored = this.stored;
    if (!stored) throw NATIVE_TEXTS.notPrepared;
    const copy = stored.public;
    if (!this.fits(job, copy)) throw NATIVE_TEXTS.foreignReport;
    const finalPhase = copy.phase === 'completed' || copy.phase === 'cancelled';
    if (finalPhase && job.state !== copy.phase) throw NATIVE_TEXTS.finalBackwards;
    const next = clone(copy);
    next.jobId = job.jobId;
    if (job.state === 'completed' || job.state === 'cancelled') {
      if (job.completionReceipt === undefined) throw NATIVE_TEXTS.receiptMissing;
      const claims = this.verifyReceipt(job.completionReceipt, next);
      if (claims.status !== (job.state === 'completed' ? 'committed' : 'cancelled')) throw NATIVE_TEXTS.receiptStateMismatch;
      next.completionReceipt = job.completionReceipt;
    }
    const importAttempted = stored.importAttempted || job.state === 'importing' || job.state === 'completed';
    const waiting = job.state === 'uploading' || job.state === 'ready' || job.state === 'blocked';
    next.phase = waiting && importAttempted ? 'importing' : job.state;
    Object.assign(next, { uploadedChunks: [...job.uploadedChunks], processedItems: job.processedItems, totalItems: job.totalItems,
      conflicts: clone(job.conflicts) });
    if (job.proposals !== undefined) next.proposals = clone(job.proposals);
    if (job.receiptId === undefined) delete next.receiptId;
    else next.receiptId = job.receiptId;
    const closed = next.phase === 'completed' || next.phase === 'cancelled';
    next.canImport = job.canImport && !closed;
    next.canCancel = job.canCancel && job.processedItems === 0 && !closed;
    for (const [key, envelope] of stored.requests) {
      const index = key.startsWith('upload:') ? (JSON.parse(envelope.payload) as { index: number }).index : undefined;
      if (key.startsWith('import:') || (index !== undefined && job.uploadedChunks.includes(index))) stored.requests.delete(key);
    }
    stored.importAttempted = importAttempted;
    stored.public = next;
    return clone(next);
  }

  private close(receipt: string | null, outcome: 'completed' | 'cancelled'): NativeMigration {
    const stored = this.stored;
    if (!stored) throw NATIVE_TEXTS.notPrepared;
    const copy = stored.public;
    const cancelling = outcome === 'cancelled';
    if (copy.phase === 'completed' && cancelling) throw NATIVE_TEXTS.completedKept;
    if (cancelling && copy.processedItems > 0) throw NATIVE_TEXTS.importedItems;
    if (copy.phase === 'cancelled' && !cancelling) throw NATIVE_TEXTS.cancelledFinal;
    const next = clone(copy);
    // Only a copy that never reached the service is cancelled without its word; once a "create" was
    // signed the job may exist, and the receipt check below refuses the cancel.
    const local = cancelling && !receipt && !copy.jobId && !stored.importAttempted && !stored.createAttempted;
    if (local) {
      next.phase = 'cancelled';
    } else {
      const claims = this.verifyReceipt(receipt ?? '', next);
      if (claims.status !== (cancelling ? 'cancelled' : 'committed')) throw NATIVE_TEXTS.receiptActionMismatch;
      next.phase = outcome;
      next.completionReceipt = receipt ?? '';
      if (!cancelling) stored.importAttempted = true;
    }
    next.canImport = false;
    next.canCancel = false;
    stored.requests.clear();
    stored.public = next;
    return clone(next);
  }

  /** The receipt's claims when the service's key signed them for this copy, job and destination. */
  private verifyReceipt(receipt: string, copy: NativeMigration): Record<string, unknown> {
    const parts = receipt.split('.');
    if (Buffer.byteLength(receipt) > 16_384 || parts.length !== 3 || parts.some((part) => part === '' || part.includes('='))) {
      throw NATIVE_TEXTS.receiptInvalid;
    }
    const [headerText, claimsText, signatureText] = parts as [string, string, string];
    const header = jsonPart(headerText);
    if (!header) throw NATIVE_TEXTS.receiptUnreadable;
    if (header.alg !== 'EdDSA' || header.kid !== this.options.trustedKey.keyId || header.typ !== 'JWT') throw NATIVE_TEXTS.receiptSigner;
    const signature = base64url(signatureText);
    if (!signature || signature.length !== 64) throw NATIVE_TEXTS.receiptSignature;
    if (!verify(null, Buffer.from(`${headerText}.${claimsText}`, 'utf8'), this.receiptKey, signature)) throw NATIVE_TEXTS.receiptSignature;
    const claims = jsonPart(claimsText);
    if (!claims) throw NATIVE_TEXTS.receiptUnreadable;
    const expected: Record<string, unknown> = {
      iss: 'quolvane-zelto', aud: 'quolvane-zelto-migration', sub: copy.installationId, jobId: copy.jobId,
      snapshotHash: copy.snapshotHash, sourceRevision: copy.sourceRevision, ...copy.target,
    };
    const matches = Object.entries(expected).every(([name, value]) => claims[name] === value) &&
      (claims.status === 'committed' || claims.status === 'cancelled') && typeof claims.iat === 'number' && claims.iat > 0;
    if (!copy.jobId || !matches) throw NATIVE_TEXTS.receiptForeign;
    return claims;
  }
}
