import { createStore, type StoreApi } from 'zustand/vanilla';
import type { DeliveryDestination } from './deliveryClaims';
import type { ReceiptDocument } from './receiptDocument';

export const COUNTER_STATUS_PREFIX = 'orvix-counter:';
/** Entries kept, the newest included. */
export const MAX_DELIVERY_STATUS_ENTRIES = 10;

export type DeliveryStatusKind = 'preparing' | 'accepted' | 'error' | 'unavailable' | 'pdf' | 'available';

export interface DeliveryStatus {
  status: DeliveryStatusKind;
  destination: DeliveryDestination;
  message?: string;
  /** The receipt document, for "pdf" only. */
  document?: ReceiptDocument;
  assertCurrentScope?: () => void;
}

export interface DeliveryStatusState {
  entries: ReadonlyMap<string, DeliveryStatus>;
  setDeliveryStatus(key: string, status: DeliveryStatus): void;
  /** The screen calls it when a new order starts: the document of a "pdf" entry is let go. */
  markDeliveryAvailable(key: string): void;
}

export function counterStatusKey(orderId: string): string {
  return COUNTER_STATUS_PREFIX + orderId;
}

const AVAILABLE_PDF: DeliveryStatus = Object.freeze({ status: 'available', destination: 'pdf' });

function released(status: DeliveryStatus): DeliveryStatus {
  return status.status === 'pdf' ? AVAILABLE_PDF : status;
}

export function createDeliveryStatusStore(): StoreApi<DeliveryStatusState> {
  return createStore<DeliveryStatusState>()((set, get) => ({
    entries: new Map(),
    setDeliveryStatus(key, status) {
      const others = [...get().entries].filter(([other]) => other !== key);
      const kept = others.slice(-(MAX_DELIVERY_STATUS_ENTRIES - 1)).map(([other, entry]) => [other, released(entry)] as const);
      set({ entries: new Map([...kept, [key, status]]) });
    },
    markDeliveryAvailable(key) {
      const entry = get().entries.get(key);
      if (entry?.status !== 'pdf') return;
      set({ entries: new Map(get().entries).set(key, AVAILABLE_PDF) });
    },
  }));
}

export const deliveryStatusStore = createDeliveryStatusStore();
