import { z } from 'zod';
import { documentIdSchema, parseRecord, uuidSchema } from '../domain';
import type { ScopedStorage } from '../persistence';
import { QuolvaneApiError } from './apiError';
import { CATALOG_WRITE_UNCERTAIN, stockMovementRequestSchema, type StockMovementRequest } from '../workspace';
import { userIdTextSchema } from './offlineScope';
import { runOnKey } from './serialQueue';

export const CATALOG_WRITE_DEVICE_KEY = 'catalog-write-device-v1';
export const ORVIX_CLAIM_KEY_PREFIX = 'orvix-claim:v1|';
export const STOCK_MOVEMENT_KEY_PREFIX = 'stock-movement-v1|';
export const CATALOG_WRITE_KEY_PREFIX = 'catalog-write-v1|';

export const OTHER_CLAIM_MESSAGE = 'La reclamación guardada pertenece a otro pedido o caja.';
export const OTHER_STOCK_SESSION_MESSAGE = 'La solicitud pertenece a otra sesión.';
export const STOCK_MOVEMENT_PENDING_MESSAGE = 'Consulta el movimiento pendiente antes de crear otro.';
export const STOCK_REQUEST_CHANGED_MESSAGE = 'La solicitud pendiente cambió.';
export const OTHER_CATALOG_SCOPE_MESSAGE = 'La solicitud guardada pertenece a otro ámbito.';
export const CATALOG_READ_UNCONFIRMED_MESSAGE = 'La lectura del catálogo no confirma su resultado.';
export const CATALOG_WRITE_UNCERTAIN_MESSAGE =
  'Hay un cambio de esta clasificación pendiente de comprobar. Revísalo en Ajustes antes de repetir o cambiar la solicitud.';

export const MAX_OWNER_TEXT_LENGTH = 200;
export const MAX_CATALOG_INTENTS = 100;
export const MAX_FINGERPRINT_LENGTH = 2000;
export const MAX_CATALOG_NAME_LENGTH = 100;
export const MAX_CATALOG_DESCRIPTION_LENGTH = 255;
/** The HTTP status the page's errors carry for a write held back until it is checked. */
export const CATALOG_WRITE_UNCERTAIN_STATUS = 409;

const ownerTextSchema = z.string().min(1).max(MAX_OWNER_TEXT_LENGTH);

interface Stored<D> {
  revision: number;
  data: D;
}

/**
 * Reads, changes and saves one journal document on its key's page-wide queue; `change` answers
 * null for the document when nothing changed, and the save is then left out.
 */
function changeDocument<D, T>(
  storage: ScopedStorage,
  key: string,
  read: () => Promise<Stored<D>>,
  change: (document: D) => { next: D | null; value: T },
): Promise<T> {
  return runOnKey(key, async () => {
    const { revision, data } = await read();
    const { next, value } = change(data);
    if (next !== null) await storage.save(key, { revision: revision + 1, data: next }, revision);
    return value;
  });
}

/**
 * Saves a document that is written once, as revision 1; when another writer saved first, its
 * document is read back and used instead, or the save's refusal stands when there is none.
 */
async function createOnce<D>(storage: ScopedStorage, key: string, document: D, readBack: () => Promise<D | null>): Promise<D> {
  try {
    await storage.save(key, { revision: 1, data: document }, 0);
    return document;
  } catch (error) {
    const stored = await readBack();
    if (stored === null) throw error;
    return stored;
  }
}

// ---- The shared device id ----

const catalogWriteDeviceSchema = z.strictObject({ version: z.literal(1), deviceId: uuidSchema });

async function readDeviceId(storage: ScopedStorage): Promise<string | null> {
  const envelope = await storage.load(CATALOG_WRITE_DEVICE_KEY);
  return envelope && parseRecord(catalogWriteDeviceSchema, envelope.data).deviceId;
}

/** This installation's id in the journals' owners, made on first use. */
export function catalogWriteDeviceId(storage: ScopedStorage): Promise<string> {
  return runOnKey(CATALOG_WRITE_DEVICE_KEY, async () => {
    const stored = await readDeviceId(storage);
    if (stored !== null) return stored;
    const document = { version: 1 as const, deviceId: crypto.randomUUID() };
    const saved = await createOnce(storage, CATALOG_WRITE_DEVICE_KEY, document, async () => {
      const id = await readDeviceId(storage);
      return id === null ? null : { version: 1 as const, deviceId: id };
    });
    return saved.deviceId;
  });
}

// ---- Terminal-order claims ----

export const orvixClaimOwnerSchema = z.strictObject({
  tenantId: ownerTextSchema,
  tenantDocumentId: documentIdSchema,
  branchId: documentIdSchema,
  registerId: documentIdSchema,
  userId: userIdTextSchema(ownerTextSchema),
  deviceId: uuidSchema,
});
export type OrvixClaimOwner = z.output<typeof orvixClaimOwnerSchema>;
export type OrvixClaimOwnerInput = z.input<typeof orvixClaimOwnerSchema>;

export const orvixClaimRecordSchema = z.strictObject({
  version: z.literal(1),
  owner: orvixClaimOwnerSchema,
  documentId: documentIdSchema,
  claimId: uuidSchema,
});
export type OrvixClaimRecord = z.output<typeof orvixClaimRecordSchema>;

/** The claim id a register sends for one terminal order, stored before the first request. */
export class OrvixClaimJournal {
  readonly key: string;
  private readonly storage: ScopedStorage;
  private readonly owner: OrvixClaimOwner;
  private readonly documentId: string;

  constructor(storage: ScopedStorage, owner: OrvixClaimOwnerInput, documentId: string) {
    this.storage = storage;
    // Parsed, so the members stand in the schema's order wherever the owner is written as text.
    this.owner = parseRecord(orvixClaimOwnerSchema, owner);
    this.documentId = parseRecord(documentIdSchema, documentId);
    this.key = ORVIX_CLAIM_KEY_PREFIX + JSON.stringify([this.owner, this.documentId]);
  }

  /** The stored claim id, or a new one stored now; racing callers get the one that was stored. */
  identity(): Promise<string> {
    return runOnKey(this.key, async () => {
      const stored = await this.read();
      if (stored !== null) return stored.claimId;
      const record: OrvixClaimRecord = { version: 1, owner: this.owner, documentId: this.documentId, claimId: crypto.randomUUID() };
      return (await createOnce(this.storage, this.key, record, () => this.read())).claimId;
    });
  }

  private async read(): Promise<OrvixClaimRecord | null> {
    const envelope = await this.storage.load(this.key);
    if (!envelope) return null;
    const record = parseRecord(orvixClaimRecordSchema, envelope.data);
    if (JSON.stringify(record.owner) !== JSON.stringify(this.owner) || record.documentId !== this.documentId) {
      throw new Error(OTHER_CLAIM_MESSAGE);
    }
    return record;
  }
}

// ---- Owners of the stock and catalogue journals ----

export const catalogWriteOwnerSchema = z.strictObject({
  tenantId: ownerTextSchema,
  tenantDocumentId: ownerTextSchema,
  branchId: ownerTextSchema,
  userId: userIdTextSchema(ownerTextSchema),
  deviceId: ownerTextSchema,
});
export type CatalogWriteOwner = z.output<typeof catalogWriteOwnerSchema>;
export type CatalogWriteOwnerInput = z.input<typeof catalogWriteOwnerSchema>;

function ownerIdentity(owner: CatalogWriteOwner): string {
  return JSON.stringify([owner.tenantId, owner.tenantDocumentId, owner.branchId, owner.userId, owner.deviceId]);
}

// ---- Manual stock movements ----

const stockMovementJournalSchema = z.object({ owner: z.string(), pending: stockMovementRequestSchema.nullable() });
type StockMovementJournalDocument = z.output<typeof stockMovementJournalSchema>;

/** The one manual stock movement a session has sent and not yet confirmed. */
export class StockMovementJournal {
  readonly key: string;
  private readonly storage: ScopedStorage;
  private readonly identityText: string;

  constructor(storage: ScopedStorage, owner: CatalogWriteOwnerInput) {
    this.storage = storage;
    this.identityText = ownerIdentity(parseRecord(catalogWriteOwnerSchema, owner));
    this.key = STOCK_MOVEMENT_KEY_PREFIX + this.identityText;
  }

  async pending(): Promise<StockMovementRequest | null> {
    return (await this.read()).data.pending;
  }

  /** Makes the request pending, or keeps the same one; another pending request must be checked first. */
  begin(request: unknown): Promise<StockMovementRequest> {
    return changeDocument(this.storage, this.key, () => this.read(), (document) => {
      const wanted = parseRecord(stockMovementRequestSchema, request);
      if (document.pending === null) return { next: { owner: this.identityText, pending: wanted }, value: wanted };
      if (JSON.stringify(document.pending) !== JSON.stringify(wanted)) throw new Error(STOCK_MOVEMENT_PENDING_MESSAGE);
      return { next: null, value: document.pending };
    });
  }

  /** Ends the pending request with this id. */
  confirm(requestId: string): Promise<void> {
    return changeDocument(this.storage, this.key, () => this.read(), (document) => {
      if (document.pending?.requestId !== requestId) throw new Error(STOCK_REQUEST_CHANGED_MESSAGE);
      return { next: { owner: this.identityText, pending: null }, value: undefined };
    });
  }

  private async read(): Promise<Stored<StockMovementJournalDocument>> {
    const envelope = await this.storage.load(this.key);
    if (!envelope) return { revision: 0, data: { owner: this.identityText, pending: null } };
    const data = parseRecord(stockMovementJournalSchema, envelope.data);
    if (data.owner !== this.identityText) throw new Error(OTHER_STOCK_SESSION_MESSAGE);
    return { revision: envelope.revision, data };
  }
}

// ---- Category and subcategory writes ----

export const catalogWritePayloadSchema = z.strictObject({
  name: z.string().trim().min(1).max(MAX_CATALOG_NAME_LENGTH).optional(),
  description: z.string().trim().max(MAX_CATALOG_DESCRIPTION_LENGTH).optional(),
  is_global: z.boolean().optional(),
  categoryDocumentId: z.string().trim().min(1).max(MAX_OWNER_TEXT_LENGTH).optional(),
});
export type CatalogWritePayload = z.output<typeof catalogWritePayloadSchema>;

export const CATALOG_RESOURCES = ['categories', 'subcategories'] as const;
export const CATALOG_ACTIONS = ['create', 'update', 'delete'] as const;
export type CatalogResource = (typeof CATALOG_RESOURCES)[number];
export type CatalogAction = (typeof CATALOG_ACTIONS)[number];

export const catalogWriteIntentSchema = z.strictObject({
  id: uuidSchema,
  resource: z.enum(CATALOG_RESOURCES),
  action: z.enum(CATALOG_ACTIONS),
  documentId: ownerTextSchema.optional(),
  payload: catalogWritePayloadSchema,
  fingerprint: z.string().max(MAX_FINGERPRINT_LENGTH),
  status: z.enum(['sending', 'uncertain']),
});
export type CatalogWriteIntent = z.output<typeof catalogWriteIntentSchema>;

const catalogWriteJournalSchema = z.strictObject({
  version: z.literal(1),
  owner: catalogWriteOwnerSchema,
  intents: z.array(catalogWriteIntentSchema).max(MAX_CATALOG_INTENTS),
});
type CatalogWriteJournalDocument = z.output<typeof catalogWriteJournalSchema>;

export const catalogRecordSchema = z.looseObject({
  documentId: z.string().trim().min(1).max(MAX_OWNER_TEXT_LENGTH),
  name: z.string().trim().min(1),
  description: z.string().nullish(),
  is_global: z.boolean().optional(),
  branch: z.looseObject({ documentId: z.string() }).nullish(),
  category: z.looseObject({ documentId: z.string(), name: z.string().optional() }).nullish(),
});
export type CatalogRecord = z.output<typeof catalogRecordSchema>;

/** The service's answer to a deletion. */
export const catalogDeleteReplySchema = z.object({
  data: z.object({ documentId: z.string() }),
  deleted: z.literal(true),
});

/** The service's answer to a read of one record: `missing` exactly when there is no record. */
export const catalogReadReplySchema = z
  .object({ data: catalogRecordSchema.nullable(), missing: z.boolean() })
  .refine((reply) => reply.missing === (reply.data === null), { message: CATALOG_READ_UNCONFIRMED_MESSAGE });

/** A category or subcategory write held back until someone checks what the service did. */
export class CatalogWriteUncertainError extends QuolvaneApiError {
  readonly intent: CatalogWriteIntent;

  // 409, not the code's 503: a pending intent refuses a new write before anything is sent.
  constructor(intent: CatalogWriteIntent) {
    super(CATALOG_WRITE_UNCERTAIN_MESSAGE, CATALOG_WRITE_UNCERTAIN_STATUS, CATALOG_WRITE_UNCERTAIN);
    this.intent = intent;
  }
}

/** The category and subcategory writes of a session that are out or unconfirmed; one per resource. */
export class CatalogWriteJournal {
  readonly key: string;
  private readonly storage: ScopedStorage;
  private readonly owner: CatalogWriteOwner;

  constructor(storage: ScopedStorage, owner: CatalogWriteOwnerInput) {
    this.storage = storage;
    this.owner = parseRecord(catalogWriteOwnerSchema, owner);
    this.key = CATALOG_WRITE_KEY_PREFIX + ownerIdentity(this.owner);
  }

  async pending(): Promise<CatalogWriteIntent[]> {
    return (await this.read()).data.intents;
  }

  /** Records a write before it is sent; any open intent of the resource holds it back. */
  async begin(resource: CatalogResource, action: CatalogAction, payload: unknown, documentId?: string): Promise<CatalogWriteIntent> {
    const values = parseRecord(catalogWritePayloadSchema, payload);
    return this.change((document) => {
      const open = document.intents.find((intent) => intent.resource === resource);
      if (open) throw new CatalogWriteUncertainError(open);
      const intent: CatalogWriteIntent = {
        id: crypto.randomUUID(),
        resource,
        action,
        ...(documentId === undefined ? {} : { documentId }),
        payload: values,
        fingerprint: JSON.stringify([resource, action, documentId ?? '', values]),
        status: 'sending',
      };
      return { next: { ...document, intents: [...document.intents, intent] }, value: intent };
    });
  }

  /** The outcome of this intent's request could not be confirmed. */
  uncertain(id: string): Promise<void> {
    return this.change((document) => {
      if (!document.intents.some((intent) => intent.id === id)) return { next: null, value: undefined };
      const intents = document.intents.map((intent) => (intent.id === id ? { ...intent, status: 'uncertain' as const } : intent));
      return { next: { ...document, intents }, value: undefined };
    });
  }

  /** The intent's outcome is known: it no longer holds its resource back. */
  finish(id: string): Promise<void> {
    return this.change((document) => {
      const intents = document.intents.filter((intent) => intent.id !== id);
      return { next: intents.length === document.intents.length ? null : { ...document, intents }, value: undefined };
    });
  }

  private change<T>(apply: (document: CatalogWriteJournalDocument) => { next: CatalogWriteJournalDocument | null; value: T }): Promise<T> {
    return changeDocument(this.storage, this.key, () => this.read(), (document) => {
      const { next, value } = apply(document);
      return { next: next && parseRecord(catalogWriteJournalSchema, next), value };
    });
  }

  private async read(): Promise<Stored<CatalogWriteJournalDocument>> {
    const envelope = await this.storage.load(this.key);
    if (!envelope) return { revision: 0, data: { version: 1, owner: this.owner, intents: [] } };
    const data = parseRecord(catalogWriteJournalSchema, envelope.data);
    if (JSON.stringify(data.owner) !== JSON.stringify(this.owner)) throw new Error(OTHER_CATALOG_SCOPE_MESSAGE);
    return { revision: envelope.revision, data };
  }
}

/** Whether a record the service returned shows the intent's write took effect. */
export function catalogRecordMatches(intent: CatalogWriteIntent, record: unknown, owner?: CatalogWriteOwner): boolean {
  const parsed = catalogRecordSchema.safeParse(record);
  if (!parsed.success) return false;
  const found = parsed.data;
  const { payload } = intent;
  if (intent.documentId !== undefined && found.documentId !== intent.documentId) return false;
  if (payload.name !== undefined && payload.name !== found.name) return false;
  if (payload.description !== undefined && payload.description !== (found.description ?? '')) return false;
  if (payload.is_global !== undefined && payload.is_global !== found.is_global) return false;
  if (payload.categoryDocumentId !== undefined && payload.categoryDocumentId !== found.category?.documentId) return false;
  if (intent.action === 'create' && owner) return found.branch?.documentId === owner.branchId;
  return true;
}
