// Helpers shared by this module's tests.
import type { OrvixRecoveryRecord } from './recoveryStore';

export const RECOVERY_ORDER_IDS = [
  '190b2818-907b-478b-8389-c2843061e6e8',
  '2a7c0f3e-4d1b-4c8e-9f00-1b2c3d4e5f60',
  '3b8d1e4f-5e2c-4d9f-8a11-2c3d4e5f6071',
] as const;

/** A terminal order kept for review with nothing known of money taken; a fresh record id each time. */
export function recoveryRecord(overrides: Partial<OrvixRecoveryRecord> = {}): OrvixRecoveryRecord {
  return {
    id: crypto.randomUUID(),
    localOrderId: RECOVERY_ORDER_IDS[0],
    remoteOrderDocumentId: 'order-doc-1',
    orderNumber: 'V-101',
    totalCents: 9800,
    outcome: 'pendingReview',
    remoteStatus: 'pending',
    paymentReviewRequired: true,
    paymentState: 'unknown',
    recordedPaymentCents: 0,
    paymentDocumentIds: [],
    terminalIntentKeys: [],
    createdAt: '2026-03-01T12:00:00.000Z',
    observedAt: '2026-03-01T12:00:00.000Z',
    ...overrides,
  };
}
