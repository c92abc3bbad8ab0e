import { z } from 'zod';
import { parseRecord } from '../domain';
import { COUNTER_DELIVERY_PREFIX, RECEIPT_DELIVERY_PREFIX } from '../liveWorkspace/printOnceRecords';
import type { ScopedStorage } from '../persistence/scopedStorage';
import { PrintingError } from './errors';

// The records' keys sit with the workspace that clears them.
export {
  RECEIPT_DELIVERY_PREFIX,
  COUNTER_DELIVERY_PREFIX,
  COUNTER_OWNER_TAG,
  COPY_OWNER_SEPARATOR,
  STAFF_REVIEW_PREFIX,
  recordHolder,
  saleReceiptOwner,
  counterTicketOwner,
  counterCopyOwner,
  ticketReviewKey,
  parkedReviewKeyOf,
  type DeliveryOwnerScope,
} from '../liveWorkspace/printOnceRecords';

export const OTHER_SCOPE_MESSAGE = 'El comprobante pertenece a otro ámbito.';
export const COUNTER_CHANGED_MESSAGE = 'El contenido del pedido cambió. No se repetirá la impresión.';
export const RECEIPT_ATTEMPT_LOST_MESSAGE = 'No se conservó el intento de impresión.';
export const COUNTER_ATTEMPT_LOST_MESSAGE = 'No se conservó el intento de entrega.';

const destinationSchema = z.enum(['thermal', 'pdf', 'none']);
export const deliveryClaimStateSchema = z.enum(['claimed', 'accepted', 'failed']);
export type DeliveryDestination = z.output<typeof destinationSchema>;
export type DeliveryClaimState = z.output<typeof deliveryClaimStateSchema>;

export const receiptDeliveryRecordSchema = z.object({
  owner: z.string(),
  /** The workspace that holds the sale or order (see `recordHolder`); records of earlier builds have none. */
  holder: z.string().optional(),
  destination: destinationSchema,
  state: deliveryClaimStateSchema,
});
export type ReceiptDeliveryRecord = z.output<typeof receiptDeliveryRecordSchema>;

export const counterDeliveryRecordSchema = receiptDeliveryRecordSchema.extend({
  receiptHash: z.string(),
  copies: z.union([z.literal(1), z.literal(2)]),
});
export type CounterDeliveryRecord = z.output<typeof counterDeliveryRecordSchema>;
export type CounterCopyCount = CounterDeliveryRecord['copies'];

/** The holder member of a new record, left out where the workspace needs none. */
function held(holder: string | undefined): { holder?: string } {
  return holder === undefined ? {} : { holder };
}

export interface ClaimResult<R> {
  acquired: boolean;
  record: R;
}

/**
 * A create-only record under one key: the caller that creates it is the only one that may print.
 * The record is never reset, so any earlier attempt, whatever its end, blocks a new automatic print.
 */
abstract class DeliveryClaim<R extends ReceiptDeliveryRecord> {
  protected constructor(
    private readonly storage: ScopedStorage,
    private readonly key: string,
    private readonly schema: z.ZodType<R>,
    private readonly lostMessage: string,
  ) {}

  /** Throws when an existing record belongs to another owner or content. */
  protected abstract checkExisting(record: R): void;

  protected async claimRecord(fresh: R): Promise<ClaimResult<R>> {
    const existing = await this.loadExisting();
    if (existing) return { acquired: false, record: existing };
    try {
      await this.storage.save(this.key, { revision: 1, data: fresh }, 0);
      return { acquired: true, record: fresh };
    } catch (error) {
      const winner = await this.loadExisting();
      if (winner) return { acquired: false, record: winner };
      throw error;
    }
  }

  async finish(state: DeliveryClaimState): Promise<void> {
    const envelope = await this.storage.load(this.key);
    if (!envelope) throw new PrintingError(this.lostMessage);
    const record = parseRecord(this.schema, envelope.data);
    await this.storage.save(this.key, { revision: envelope.revision + 1, data: { ...record, state } }, envelope.revision);
  }

  private async loadExisting(): Promise<R | null> {
    const envelope = await this.storage.load(this.key);
    if (!envelope) return null;
    const record = parseRecord(this.schema, envelope.data);
    this.checkExisting(record);
    return record;
  }
}

export class ReceiptDeliveryClaim extends DeliveryClaim<ReceiptDeliveryRecord> {
  constructor(
    storage: ScopedStorage,
    private readonly owner: string,
    private readonly holder?: string,
  ) {
    super(storage, RECEIPT_DELIVERY_PREFIX + owner, receiptDeliveryRecordSchema, RECEIPT_ATTEMPT_LOST_MESSAGE);
  }

  protected checkExisting(record: ReceiptDeliveryRecord): void {
    if (record.owner !== this.owner) throw new PrintingError(OTHER_SCOPE_MESSAGE);
  }

  claim(destination: DeliveryDestination): Promise<ClaimResult<ReceiptDeliveryRecord>> {
    return this.claimRecord({ owner: this.owner, ...held(this.holder), destination, state: 'claimed' });
  }
}

export class CounterDeliveryClaim extends DeliveryClaim<CounterDeliveryRecord> {
  constructor(
    storage: ScopedStorage,
    private readonly owner: string,
    private readonly receiptHash: string,
    private readonly holder?: string,
  ) {
    super(storage, COUNTER_DELIVERY_PREFIX + owner, counterDeliveryRecordSchema, COUNTER_ATTEMPT_LOST_MESSAGE);
  }

  protected checkExisting(record: CounterDeliveryRecord): void {
    if (record.owner !== this.owner || record.receiptHash !== this.receiptHash) {
      throw new PrintingError(COUNTER_CHANGED_MESSAGE);
    }
  }

  claim(copies: CounterCopyCount, destination: DeliveryDestination): Promise<ClaimResult<CounterDeliveryRecord>> {
    return this.claimRecord({ owner: this.owner, ...held(this.holder), receiptHash: this.receiptHash, copies, destination, state: 'claimed' });
  }
}
