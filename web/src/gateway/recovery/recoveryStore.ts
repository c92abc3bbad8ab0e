import { z } from 'zod';
import { parseRecord } from '../../domain';
import { storageFor, type ScopedStorage } from '../../persistence';
import type { OperationKind } from '../../shell';
import { deepFreeze, orvixRecoveryRecordSchema, type OrvixRecoveryRecord } from '../../workspace';
import { offlineScopeKey, offlineScopeSchema, type OfflineScope } from '../../service/offlineScope';
import { OutboxConflictError } from '../../service/outbox';
import { runOnKey } from '../../service/serialQueue';

export { orvixRecoveryRecordSchema, type OrvixRecoveryRecord };

export const ORVIX_RECOVERIES_KEY_PREFIX = 'orvix-recoveries:v1|';

export const OTHER_RECOVERY_SCOPE_MESSAGE = 'La revisión guardada pertenece a otra sesión o caja.';
export const DUPLICATE_RECOVERY_MESSAGE = 'El registro de revisión contiene identidades duplicadas.';
export const OTHER_RECOVERY_ORDER_MESSAGE = 'La revisión corresponde a otro pedido o importe.';
export const RECOVERY_UNCONFIRMED_MESSAGE = 'No se confirmó el registro de revisión. Conserva el pedido actual.';

const recoveryDocumentSchema = z.strictObject({
  version: z.literal(1),
  scope: offlineScopeSchema,
  records: z.array(orvixRecoveryRecordSchema),
});
type RecoveryDocument = z.output<typeof recoveryDocumentSchema>;

/** The members that name the service order: a record for the order may never change them. */
const IDENTITY_MEMBERS = ['remoteOrderDocumentId', 'totalCents', 'orderNumber'] as const;

function union(existing: readonly string[], added: readonly string[]): string[] {
  return [...new Set([...existing, ...added])];
}

/**
 * A newer observation of a kept order merged into the stored record: its identity and first sight stay,
 * money once known to be taken is never forgotten, and the evidence only grows.
 */
function mergeRecovery(existing: OrvixRecoveryRecord, incoming: OrvixRecoveryRecord): OrvixRecoveryRecord {
  if (IDENTITY_MEMBERS.some((member) => existing[member] !== incoming[member])) {
    throw new OutboxConflictError(OTHER_RECOVERY_ORDER_MESSAGE);
  }
  return {
    ...incoming,
    id: existing.id,
    paymentState: existing.paymentState === 'recorded' ? 'recorded' : incoming.paymentState,
    recordedPaymentCents: Math.max(existing.recordedPaymentCents, incoming.recordedPaymentCents),
    paymentDocumentIds: union(existing.paymentDocumentIds, incoming.paymentDocumentIds),
    terminalIntentKeys: union(existing.terminalIntentKeys, incoming.terminalIntentKeys),
    createdAt: existing.createdAt,
  };
}

interface KeptDocument {
  revision: number;
  document: RecoveryDocument;
}

// The page's last read or confirmed save of each list (frozen), by store and key: every check of a
// payment asks for it, and only this page writes it. A failed save forgets it, so the next read goes to the store.
const keptDocuments = new WeakMap<ScopedStorage, Map<string, KeptDocument>>();

function keptOf(storage: ScopedStorage): Map<string, KeptDocument> {
  let kept = keptDocuments.get(storage);
  if (!kept) {
    kept = new Map();
    keptDocuments.set(storage, kept);
  }
  return kept;
}

/**
 * The terminal orders of one scope kept for staff review. A record is created once and then only
 * merged; none is ever removed.
 */
export class OrvixRecoveryStore {
  readonly key: string;
  private readonly storage: ScopedStorage;
  /** The store its reads and writes go through, counted for whom they run. */
  private readonly io: ScopedStorage;
  private readonly scope: OfflineScope;
  private readonly scopeKey: string;

  /** `kind`: whom its reads and writes run for, as the operation guard counts them. */
  constructor(storage: ScopedStorage, scope: OfflineScope, kind?: OperationKind) {
    this.storage = storage;
    this.io = storageFor(storage, kind);
    this.scope = parseRecord(offlineScopeSchema, scope);
    this.scopeKey = offlineScopeKey(this.scope);
    this.key = ORVIX_RECOVERIES_KEY_PREFIX + this.scopeKey;
  }

  /** The kept records, once the saves queued before have settled. */
  list(): Promise<OrvixRecoveryRecord[]> {
    return runOnKey(this.key, async () => (await this.kept()).document.records);
  }

  /** Keeps the record, merged into the stored one of its order; resolves once it reads back as saved. */
  async save(record: unknown): Promise<OrvixRecoveryRecord> {
    const incoming = parseRecord(orvixRecoveryRecordSchema, record);
    return runOnKey(this.key, async () => {
      const { revision, document } = await this.kept();
      // Forgotten until the save reads back as made: whatever happens, the next read asks the store.
      keptOf(this.storage).delete(this.key);
      const index = document.records.findIndex((stored) => stored.localOrderId === incoming.localOrderId);
      const merged = index === -1 ? incoming : mergeRecovery(document.records[index]!, incoming);
      const records = [...document.records];
      if (index === -1) records.push(merged);
      else records[index] = merged;
      const data = parseRecord(recoveryDocumentSchema, { version: 1, scope: this.scope, records });
      await this.io.save(this.key, { revision: revision + 1, data }, revision);

      const readBack = await this.read();
      const stored = readBack.document.records.find((candidate) => candidate.localOrderId === incoming.localOrderId);
      if (stored === undefined || JSON.stringify(stored) !== JSON.stringify(merged)) {
        throw new OutboxConflictError(RECOVERY_UNCONFIRMED_MESSAGE);
      }
      keptOf(this.storage).set(this.key, deepFreeze(readBack));
      return stored;
    });
  }

  /** The list as this page last read or saved it, read from the store when it has none. */
  private async kept(): Promise<KeptDocument> {
    const kept = keptOf(this.storage);
    let found = kept.get(this.key);
    if (!found) {
      found = deepFreeze(await this.read());
      kept.set(this.key, found);
    }
    return found;
  }

  private async read(): Promise<KeptDocument> {
    const envelope = await this.io.load(this.key);
    if (envelope === null) return { revision: 0, document: { version: 1, scope: this.scope, records: [] } };
    const document = parseRecord(recoveryDocumentSchema, envelope.data);
    if (offlineScopeKey(document.scope) !== this.scopeKey) {
      throw new Error(OTHER_RECOVERY_SCOPE_MESSAGE);
    }
    const orders = new Set(document.records.map((stored) => stored.localOrderId));
    if (orders.size !== document.records.length) throw new Error(DUPLICATE_RECOVERY_MESSAGE);
    return { revision: envelope.revision, document };
  }
}
