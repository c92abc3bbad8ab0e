// The hand-over side of the fake service: the eligibility of a register's
// destination and the remote jobs that receive an offline register's frozen
// copy, driven by envelopes the installation signs with its Ed25519 key.
//
// Device requests (inner paths, the paired device's branch and register with the
// tenant as the session's destination):
//   POST /api/mobile/zelto/migration-eligibility {tenantDocumentId, branchDocumentId,
//        registerDocumentId} → {data: {eligible, tenantDocumentId, branchDocumentId,
//        registerDocumentId}} (the session's destination unless set otherwise);
//   POST /api/mobile/zelto/migrations, an envelope of action create, upload, preflight or
//        import → {data: job report}.
// Without a bearer: POST /api/zelto/migration/status and /api/zelto/migration/cancel,
//        an envelope of that action → {data: job report}.
// Every envelope is checked: its eleven members, the installation id as the digest of
// the public key, the Ed25519 signature over the signing text, an issue time within
// five minutes of the fake's clock, and the destination (the session's, or the job's
// for status and cancel). A request id seen before answers its first reply again when
// the signature is the same, 409 otherwise. Refusals are {error: {code, message}}.
// Jobs: one per installation and snapshot ("create" again answers the same job; a new
// snapshot replaces an older revision's job, and an older revision is refused with
// ZELTO_MIGRATION_STALE). Chunks are checked against their hash and size and the whole
// copy, once every chunk is in, against the snapshot hash ("ready"). Preflight gives
// "blocked" with the configured conflicts or "ready" allowing the import; each import
// request imports `importStep` items, then "completed" with a receipt (status
// committed); cancel while nothing was imported gives "cancelled" with a receipt.
// Receipts are EdDSA JWTs signed by a key made at start (receiptKeyId,
// receiptPublicKey in the ready line); a second key signs nothing trusted.
//
// Control:
//   GET  /handover/keys → {receiptKeyId, receiptPublicKey, otherReceiptPublicKey};
//   POST /handover/settings {eligible?, eligibleTarget?, conflicts?, proposals? (null:
//        none reported), importStep? (25)};
//   POST /handover/faults {action, mode, times? (1), status?, code?, message?}, for the
//        next replies to that action; modes: "lost-reply" (applied, connection closed),
//        "other-job", "other-snapshot", "progress-backwards" (below the last reported
//        count), "completed-without-receipt", "receipt-other-key", "error" (the given
//        status and code, nothing applied); DELETE /handover/faults;
//   GET  /handover/jobs → the jobs' reports with their installation ids;
//   POST /handover/receipts {claims, header?, key? ("trusted" | "other"), signDecoded?}
//        → {receipt}: a receipt as a test needs it (signDecoded signs the decoded claims);
//   POST /handover/envelopes/verify {envelope, now?} → {ok} or {ok: false, status, code};
//   DELETE /handover: no jobs, requests, faults or settings.
import { createHash, createPublicKey, generateKeyPairSync, randomBytes, randomUUID, sign, verify } from 'node:crypto';
import { tenant } from './catalogue.mjs';
import { hasShape, isIntegerIn, isObject, ok } from './checks.mjs';

export const ELIGIBILITY_PATH = '/api/mobile/zelto/migration-eligibility';
export const MIGRATIONS_PATH = '/api/mobile/zelto/migrations';
const DIRECT_PATHS = { '/api/zelto/migration/status': 'status', '/api/zelto/migration/cancel': 'cancel' };

const SIGNING_TAG = 'quolvane-zelto-migration-v1';
const ENVELOPE_TEXTS = ['installationId', 'devicePublicKey', 'requestId', 'action', 'jobId', 'tenantDocumentId',
  'branchDocumentId', 'registerDocumentId', 'payload', 'signature'];
const ENVELOPE_MEMBERS = [...ENVELOPE_TEXTS, 'issuedAt'];
const SESSION_ACTIONS = ['create', 'upload', 'preflight', 'import'];
const TARGET_MEMBERS = ['tenantDocumentId', 'branchDocumentId', 'registerDocumentId'];
const MANIFEST_MEMBERS = ['version', 'productCount', 'customerCount', 'saleCount', 'closedShiftCount', 'heldOrderCount',
  'assetCount'];
const CREATE_MEMBERS = ['chunkCount', 'manifest', 'snapshotHash', 'sourceRevision', 'totalBytes'];
const CHUNK_MEMBERS = ['index', 'chunkBase64', 'chunkHash'];
const FINAL_STATES = ['completed', 'cancelled'];
const FAULT_MODES = ['lost-reply', 'other-job', 'other-snapshot', 'progress-backwards', 'completed-without-receipt',
  'receipt-other-key', 'error'];

const CHUNK_BYTES = 262_144;
const MAX_ARCHIVE_BYTES = 26_214_400;
const MAX_CHUNKS = 100;
const REQUEST_WINDOW_SECONDS = 300;
const DEFAULT_IMPORT_STEP = 25;
const ISSUER = 'quolvane-zelto';
const AUDIENCE = 'quolvane-zelto-migration';
const PUBLIC_KEY = /^[A-Za-z0-9_-]{43}$/;
const SIGNATURE = /^[A-Za-z0-9_-]{86}$/;
const REQUEST_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const STANDARD_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

const TEXTS = {
  invalid: 'La solicitud de migración no es válida.',
  signature: 'La firma de la solicitud de migración no es válida.',
  expired: 'La solicitud de migración venció. Firma una nueva.',
  reused: 'El identificador de la solicitud ya se usó con otra firma.',
  scope: 'El destino de la migración no coincide con la empresa, sucursal y caja seleccionadas.',
  action: 'Esta ruta no atiende esa acción de migración.',
  notFound: 'No existe el trabajo de migración.',
  stale: 'Hay una preparación más reciente de esta instalación.',
  final: 'El trabajo de migración ya terminó.',
  chunkHash: 'La parte recibida no coincide con su huella.',
  chunkSize: 'La parte recibida no tiene el tamaño esperado.',
  snapshotHash: 'La copia recibida no coincide con su huella.',
  incomplete: 'Faltan partes de la copia.',
  preflight: 'Revisa la copia antes de importar.',
  notCancellable: 'La migración ya no puede cancelarse.',
  payload: 'El contenido de la solicitud de migración no es válido.',
};

export const base64url = (bytes) => Buffer.from(bytes).toString('base64url');
const sha256Base64url = (bytes) => createHash('sha256').update(bytes).digest('base64url');
const nowSeconds = () => Math.floor(Date.now() / 1000);
const failure = (status, code, message) => ({ status, body: { error: { code, message } } });
const sameTarget = (a, b) => TARGET_MEMBERS.every((name) => a[name] === b[name]);
const targetOf = (value) => Object.fromEntries(TARGET_MEMBERS.map((name) => [name, value[name]]));

/** Bytes of unpadded base64url text, only when the text is their exact encoding. */
function strictBase64url(text, pattern) {
  if (typeof text !== 'string' || !pattern.test(text)) return undefined;
  const bytes = Buffer.from(text, 'base64url');
  return bytes.toString('base64url') === text ? bytes : undefined;
}

function makeReceiptKey() {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519');
  return {
    keyId: `fake-receipt-${randomBytes(4).toString('hex')}`,
    privateKey,
    publicKey: publicKey.export({ format: 'jwk' }).x,
  };
}

/** A compact EdDSA JWT; `signDecoded` signs the claims' JSON instead of the signing input (a wrong receipt). */
export function signReceipt(key, claims, header = { alg: 'EdDSA', kid: key.keyId, typ: 'JWT' }, signDecoded = false) {
  const input = `${base64url(JSON.stringify(header))}.${base64url(JSON.stringify(claims))}`;
  const signed = signDecoded ? JSON.stringify(claims) : input;
  return `${input}.${base64url(sign(null, Buffer.from(signed), key.privateKey))}`;
}

/** The text an installation signs for an envelope. */
export function signingText(envelope) {
  return JSON.stringify([SIGNING_TAG, envelope.installationId, envelope.devicePublicKey, envelope.requestId,
    envelope.issuedAt, envelope.action, envelope.jobId, envelope.tenantDocumentId, envelope.branchDocumentId,
    envelope.registerDocumentId, sha256Base64url(Buffer.from(envelope.payload, 'utf8'))]);
}

/** {ok: true, payload} for a well-formed envelope signed by the key it names and issued near `now`; else a refusal. */
export function verifyEnvelope(envelope, now = nowSeconds()) {
  const refuse = (status, code, message) => ({ ok: false, ...failure(status, code, message) });
  if (!hasShape(envelope, ENVELOPE_MEMBERS) || !ENVELOPE_TEXTS.every((name) => typeof envelope[name] === 'string') ||
      !Number.isSafeInteger(envelope.issuedAt) || !REQUEST_ID.test(envelope.requestId)) {
    return refuse(400, 'MIGRATION_REQUEST_INVALID', TEXTS.invalid);
  }
  if (![...SESSION_ACTIONS, ...Object.values(DIRECT_PATHS)].includes(envelope.action) ||
      (envelope.action === 'create') !== (envelope.jobId === '')) {
    return refuse(400, 'MIGRATION_REQUEST_INVALID', TEXTS.invalid);
  }
  const publicKey = strictBase64url(envelope.devicePublicKey, PUBLIC_KEY);
  const signature = strictBase64url(envelope.signature, SIGNATURE);
  if (!publicKey || publicKey.length !== 32 || !signature || signature.length !== 64 ||
      envelope.installationId !== sha256Base64url(publicKey)) {
    return refuse(401, 'MIGRATION_SIGNATURE_INVALID', TEXTS.signature);
  }
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: envelope.devicePublicKey }, format: 'jwk' });
  if (!verify(null, Buffer.from(signingText(envelope), 'utf8'), key, signature)) {
    return refuse(401, 'MIGRATION_SIGNATURE_INVALID', TEXTS.signature);
  }
  if (Math.abs(now - envelope.issuedAt) > REQUEST_WINDOW_SECONDS) {
    return refuse(401, 'MIGRATION_REQUEST_EXPIRED', TEXTS.expired);
  }
  let payload;
  try {
    payload = JSON.parse(envelope.payload);
  } catch {
    return refuse(400, 'MIGRATION_PAYLOAD_INVALID', TEXTS.payload);
  }
  if (!isObject(payload)) return refuse(400, 'MIGRATION_PAYLOAD_INVALID', TEXTS.payload);
  return { ok: true, payload };
}

function isCreatePayload(payload) {
  return hasShape(payload, CREATE_MEMBERS) && hasShape(payload.manifest, MANIFEST_MEMBERS) &&
    MANIFEST_MEMBERS.every((name) => isIntegerIn(payload.manifest[name], 0, Number.MAX_SAFE_INTEGER)) &&
    typeof payload.snapshotHash === 'string' && payload.snapshotHash.length === 43 &&
    isIntegerIn(payload.sourceRevision, 0, Number.MAX_SAFE_INTEGER) &&
    isIntegerIn(payload.totalBytes, 1, MAX_ARCHIVE_BYTES) &&
    payload.chunkCount === Math.ceil(payload.totalBytes / CHUNK_BYTES) && payload.chunkCount <= MAX_CHUNKS;
}

const defaultSettings = () => ({ eligible: true, eligibleTarget: undefined, conflicts: [], proposals: undefined,
  importStep: DEFAULT_IMPORT_STEP });

export class Handover {
  constructor() {
    this.receiptKey = makeReceiptKey();
    this.otherReceiptKey = makeReceiptKey();
    this.reset();
  }

  reset() {
    this.jobs = new Map(); // jobId → job
    this.requests = new Map(); // requestId → {signature, reply}
    this.faults = [];
    this.settings = defaultSettings();
  }

  publicKeys() {
    return { receiptKeyId: this.receiptKey.keyId, receiptPublicKey: this.receiptKey.publicKey };
  }

  /** Answers a device request's inner call, or undefined when it is not a hand-over call. */
  route(method, pathname, device, body) {
    if (method !== 'POST') return undefined;
    const session = { tenantDocumentId: tenant.documentId, branchDocumentId: device.branchDocumentId,
      registerDocumentId: device.registerDocumentId };
    if (pathname === ELIGIBILITY_PATH) return this.eligibility(session, body);
    if (pathname === MIGRATIONS_PATH) return this.request(body, SESSION_ACTIONS, session);
    return undefined;
  }

  /** Answers status and cancel, which come without a bearer; undefined for another path. */
  direct(method, pathname, body) {
    const action = DIRECT_PATHS[pathname];
    return method === 'POST' && action ? this.request(body, [action], undefined) : undefined;
  }

  eligibility(session, body) {
    if (!hasShape(body, TARGET_MEMBERS) || !TARGET_MEMBERS.every((name) => typeof body[name] === 'string')) {
      return failure(400, 'MIGRATION_REQUEST_INVALID', TEXTS.invalid);
    }
    if (!sameTarget(body, session)) return failure(409, 'MIGRATION_SCOPE_CHANGED', TEXTS.scope);
    return ok({ data: { eligible: this.settings.eligible, ...(this.settings.eligibleTarget ?? targetOf(body)) } });
  }

  request(envelope, actions, session) {
    const checked = verifyEnvelope(envelope);
    if (!checked.ok) return { status: checked.status, body: checked.body };
    if (!actions.includes(envelope.action)) return failure(400, 'MIGRATION_ACTION_INVALID', TEXTS.action);
    if (session && !sameTarget(envelope, session)) return failure(409, 'MIGRATION_SCOPE_CHANGED', TEXTS.scope);
    const earlier = this.requests.get(envelope.requestId);
    if (earlier) {
      return earlier.signature === envelope.signature ? earlier.reply : failure(409, 'MIGRATION_REQUEST_REUSED', TEXTS.reused);
    }
    const fault = this.takeFault(envelope.action);
    if (fault?.mode === 'error') return failure(fault.status ?? 500, fault.code ?? 'MIGRATION_UNAVAILABLE', fault.message ?? TEXTS.invalid);
    const reply = this.perform(envelope, checked.payload);
    if (reply.status !== 200) return reply;
    const shaped = fault ? this.shape(reply, fault) : reply;
    this.requests.set(envelope.requestId, { signature: envelope.signature, reply: shaped });
    if (reply.job) reply.job.reported = Math.max(reply.job.reported, reply.body.data.processedItems);
    return fault?.mode === 'lost-reply' ? { ...shaped, drop: true } : shaped;
  }

  takeFault(action) {
    const index = this.faults.findIndex((fault) => fault.action === action);
    if (index < 0) return undefined;
    const fault = this.faults[index];
    fault.times -= 1;
    if (fault.times <= 0) this.faults.splice(index, 1);
    return fault;
  }

  perform(envelope, payload) {
    if (envelope.action === 'create') return this.create(envelope, payload);
    const job = this.jobs.get(envelope.jobId);
    if (!job || job.installationId !== envelope.installationId) return failure(404, 'MIGRATION_JOB_NOT_FOUND', TEXTS.notFound);
    if (!sameTarget(envelope, job.target)) return failure(409, 'MIGRATION_SCOPE_CHANGED', TEXTS.scope);
    if (job.superseded) return failure(409, 'ZELTO_MIGRATION_STALE', TEXTS.stale);
    if (envelope.action === 'status') return this.report(job);
    if (envelope.action === 'cancel') return this.cancel(job);
    if (FINAL_STATES.includes(job.state)) return failure(409, 'MIGRATION_FINAL', TEXTS.final);
    if (envelope.action === 'upload') return this.upload(job, payload);
    if (envelope.action === 'preflight') return this.preflight(job);
    return this.import(job);
  }

  create(envelope, payload) {
    if (!isCreatePayload(payload)) return failure(400, 'MIGRATION_PAYLOAD_INVALID', TEXTS.payload);
    const mine = [...this.jobs.values()].filter((job) => job.installationId === envelope.installationId && !job.superseded);
    const same = mine.find((job) => job.snapshotHash === payload.snapshotHash);
    if (same) return this.report(same);
    const active = mine.filter((job) => !FINAL_STATES.includes(job.state));
    if (active.some((job) => job.sourceRevision > payload.sourceRevision)) {
      return failure(409, 'ZELTO_MIGRATION_STALE', TEXTS.stale);
    }
    for (const job of active) job.superseded = true;
    const { manifest } = payload;
    const job = {
      jobId: randomUUID(),
      installationId: envelope.installationId,
      target: targetOf(envelope),
      snapshotHash: payload.snapshotHash,
      sourceRevision: payload.sourceRevision,
      totalBytes: payload.totalBytes,
      chunkCount: payload.chunkCount,
      manifest,
      chunks: new Map(),
      state: 'uploading',
      processedItems: 0,
      totalItems: manifest.productCount + manifest.customerCount + manifest.saleCount + manifest.closedShiftCount +
        manifest.heldOrderCount,
      conflicts: [],
      proposals: undefined,
      canImport: false,
      canCancel: true,
      reported: 0,
      superseded: false,
    };
    this.jobs.set(job.jobId, job);
    return this.report(job);
  }

  upload(job, payload) {
    const { index, chunkBase64, chunkHash } = payload;
    if (!hasShape(payload, CHUNK_MEMBERS) || !isIntegerIn(index, 0, job.chunkCount - 1) ||
        typeof chunkBase64 !== 'string' || !STANDARD_BASE64.test(chunkBase64) || typeof chunkHash !== 'string') {
      return failure(400, 'MIGRATION_PAYLOAD_INVALID', TEXTS.payload);
    }
    const bytes = Buffer.from(chunkBase64, 'base64');
    if (sha256Base64url(bytes) !== chunkHash) return failure(422, 'MIGRATION_CHUNK_HASH_MISMATCH', TEXTS.chunkHash);
    const expected = index < job.chunkCount - 1 ? CHUNK_BYTES : job.totalBytes - CHUNK_BYTES * (job.chunkCount - 1);
    if (bytes.length !== expected) return failure(422, 'MIGRATION_CHUNK_SIZE_INVALID', TEXTS.chunkSize);
    job.chunks.set(index, bytes);
    if (job.state === 'uploading' && job.chunks.size === job.chunkCount) {
      const whole = Buffer.concat([...Array(job.chunkCount).keys()].map((n) => job.chunks.get(n)));
      if (sha256Base64url(whole) !== job.snapshotHash) {
        job.chunks.clear();
        return failure(422, 'MIGRATION_SNAPSHOT_HASH_MISMATCH', TEXTS.snapshotHash);
      }
      job.state = 'ready';
    }
    return this.report(job);
  }

  preflight(job) {
    if (job.chunks.size !== job.chunkCount) return failure(409, 'MIGRATION_UPLOAD_INCOMPLETE', TEXTS.incomplete);
    if (job.state === 'importing') return this.report(job);
    job.conflicts = structuredClone(this.settings.conflicts);
    job.proposals = this.settings.proposals === undefined ? undefined : structuredClone(this.settings.proposals);
    job.state = job.conflicts.length ? 'blocked' : 'ready';
    job.canImport = job.conflicts.length === 0;
    return this.report(job);
  }

  import(job) {
    if (!job.canImport) return failure(409, 'MIGRATION_PREFLIGHT_REQUIRED', TEXTS.preflight);
    job.state = 'importing';
    job.processedItems = Math.min(job.totalItems, job.processedItems + this.settings.importStep);
    job.canCancel = false;
    if (job.processedItems === job.totalItems) this.finish(job, 'completed', 'committed');
    return this.report(job);
  }

  cancel(job) {
    if (job.state === 'cancelled') return this.report(job);
    if (job.state === 'completed') return failure(409, 'MIGRATION_FINAL', TEXTS.final);
    if (!job.canCancel || job.processedItems > 0) return failure(409, 'MIGRATION_NOT_CANCELLABLE', TEXTS.notCancellable);
    this.finish(job, 'cancelled', 'cancelled');
    return this.report(job);
  }

  finish(job, state, status) {
    job.state = state;
    job.canImport = false;
    job.canCancel = false;
    job.receiptId = `rcpt-${randomBytes(6).toString('hex')}`;
    job.completionReceipt = signReceipt(this.receiptKey, this.claims(job, status));
  }

  claims(job, status) {
    return {
      iss: ISSUER, aud: AUDIENCE, sub: job.installationId, status, jobId: job.jobId, snapshotHash: job.snapshotHash,
      sourceRevision: job.sourceRevision, ...job.target, iat: nowSeconds(),
    };
  }

  wire(job) {
    return {
      jobId: job.jobId,
      state: job.state,
      snapshotHash: job.snapshotHash,
      sourceRevision: job.sourceRevision,
      uploadedChunks: [...job.chunks.keys()].sort((a, b) => a - b),
      chunkCount: job.chunkCount,
      processedItems: job.processedItems,
      totalItems: job.totalItems,
      conflicts: job.conflicts,
      ...(job.proposals === undefined ? {} : { proposals: job.proposals }),
      canImport: job.canImport,
      canCancel: job.canCancel,
      ...(job.completionReceipt === undefined ? {} : { completionReceipt: job.completionReceipt, receiptId: job.receiptId }),
    };
  }

  report(job) {
    return { ...ok({ data: this.wire(job) }), job };
  }

  /** The reply changed as a report-shaping fault says. */
  shape(reply, fault) {
    const data = structuredClone(reply.body.data);
    const job = reply.job;
    switch (fault.mode) {
      case 'other-job':
        data.jobId = randomUUID();
        break;
      case 'other-snapshot':
        data.snapshotHash = sha256Base64url(randomBytes(16));
        break;
      case 'progress-backwards':
        data.processedItems = Math.max(0, job.reported - 1);
        break;
      case 'completed-without-receipt':
        data.state = 'completed';
        delete data.completionReceipt;
        delete data.receiptId;
        break;
      case 'receipt-other-key': {
        const status = data.state === 'cancelled' ? 'cancelled' : 'committed';
        data.completionReceipt = signReceipt(this.otherReceiptKey, this.claims(job, status),
          { alg: 'EdDSA', kid: this.receiptKey.keyId, typ: 'JWT' });
        break;
      }
      default:
        break;
    }
    return { ...reply, body: { data } };
  }

  /** Answers a control route, or undefined for a route of another part. */
  control(route, given) {
    const body = isObject(given) ? given : {};
    switch (route) {
      case 'GET /handover/keys':
        return ok({ ...this.publicKeys(), otherReceiptPublicKey: this.otherReceiptKey.publicKey });
      case 'POST /handover/settings':
        for (const name of Object.keys(defaultSettings())) {
          if (Object.hasOwn(body, name)) this.settings[name] = body[name] ?? undefined;
        }
        return ok(this.settings);
      case 'POST /handover/faults':
        if (!FAULT_MODES.includes(body.mode)) return failure(400, 'FAULT_INVALID', `mode: ${FAULT_MODES.join(', ')}`);
        this.faults.push({ times: 1, ...body });
        return ok({});
      case 'DELETE /handover/faults':
        this.faults = [];
        return ok({});
      case 'GET /handover/jobs':
        return ok([...this.jobs.values()].map((job) => ({ ...this.wire(job), installationId: job.installationId,
          superseded: job.superseded })));
      case 'POST /handover/receipts': {
        const key = body.key === 'other' ? this.otherReceiptKey : this.receiptKey;
        const header = body.header ?? { alg: 'EdDSA', kid: this.receiptKey.keyId, typ: 'JWT' };
        return ok({ receipt: signReceipt(key, body.claims, header, body.signDecoded === true) });
      }
      case 'POST /handover/envelopes/verify': {
        const checked = verifyEnvelope(body.envelope, body.now ?? nowSeconds());
        return ok(checked.ok ? { ok: true } : { ok: false, status: checked.status, code: checked.body.error.code });
      }
      case 'DELETE /handover':
        this.reset();
        return ok({});
      default:
        return undefined;
    }
  }
}
