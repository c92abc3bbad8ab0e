// Helpers shared by the self-service section's tests.
import { vi } from 'vitest';
import type { WorkspaceSnapshot } from '../../domain';
import { testUuid } from '../../domain/testData';
import { createServiceSessionStore, type OrvixDeviceRecord, type ServiceSessionState } from '../../service';
import { appModeStore } from '../../shell';
import { Workspace, type LiveWorkspaceAdapter, type OrvixRecoveryRecord } from '../../workspace';
import { createMemoryRepository } from '../../workspace/testing/memoryRepository';
import { testSnapshot } from '../../workspace/testing/snapshots';
import type { DeviceAdminClient } from './OrvixDeviceAdmin';

export const ADMIN = { id: '7', name: 'Ana', role: 'admin' } as const;

/** A register connected to the service in the branch and register of the test snapshots. */
export function registerSession(overrides: Partial<ServiceSessionState> = {}): ServiceSessionState {
  return {
    status: 'connected',
    context: {
      user: { id: 7, name: 'Ana', role: 'Administrador' },
      tenant: { documentId: 'tenant-doc', tenantId: 'tenant-1', name: 'Café del Norte' },
      branch: { documentId: 'b1', name: 'Centro' },
      activeModules: ['pos'],
      hasPOSAccess: true,
    },
    scope: { tenantId: 'tenant-1', tenantDocumentId: 'tenant-doc', branchId: 'b1', branchName: 'Centro', registerId: 'r1' },
    registers: [
      { documentId: 'r1', name: 'Caja 1', code: 'C1', active: true, branchDocumentId: 'b1' },
      { documentId: 'r2', name: 'Caja 2', code: 'C2', active: true, branchDocumentId: 'b1' },
    ],
    registerId: 'r1',
    mutationsEnabled: true,
    pending: 0,
    error: null,
    sessionRecoveryAvailable: false,
    restoringSession: false,
    ...overrides,
  } as ServiceSessionState;
}

export function deviceRecord(overrides: Partial<OrvixDeviceRecord> = {}): OrvixDeviceRecord {
  return {
    documentId: 'orvix-1',
    installationId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3',
    name: 'Mostrador',
    branchDocumentId: 'b1',
    registerDocumentId: 'r1',
    authorizedByActorId: 7,
    createdAt: '2026-01-10T12:00:00.000Z',
    lastSeenAt: '2026-01-11T15:30:00.000Z',
    revokedAt: null,
    status: 'active',
    ...overrides,
  };
}

export interface StubServiceClient extends DeviceAdminClient {
  isOrvixDevice: boolean;
  orvixDevicesStatus: ReturnType<typeof vi.fn<DeviceAdminClient['orvixDevicesStatus']>>;
  createOrvixPairing: ReturnType<typeof vi.fn<DeviceAdminClient['createOrvixPairing']>>;
  revokeOrvixDevice: ReturnType<typeof vi.fn<DeviceAdminClient['revokeOrvixDevice']>>;
}

/** A service client whose session the test sets and whose terminal calls are spies. */
export function stubServiceClient(devices: OrvixDeviceRecord[] = [], session = registerSession()): StubServiceClient {
  const store = createServiceSessionStore();
  store.setState(session, true);
  return {
    store,
    isOrvixDevice: false,
    orvixDevicesStatus: vi.fn<DeviceAdminClient['orvixDevicesStatus']>(async () => ({ data: { devices } })),
    createOrvixPairing: vi.fn<DeviceAdminClient['createOrvixPairing']>(async () => ({
      data: { pairingId: 'pairing-1', expiresAt: new Date(Date.now() + 10 * 60_000).toISOString() },
    })),
    revokeOrvixDevice: vi.fn<DeviceAdminClient['revokeOrvixDevice']>(async (documentId) => ({
      data: deviceRecord({ documentId, status: 'revoked', revokedAt: new Date().toISOString() }),
    })),
  };
}

/** A workspace over a snapshot in memory, made the page's active one. */
export async function openWorkspace(
  overrides: Record<string, unknown> = {},
  live: LiveWorkspaceAdapter | null = null,
): Promise<Workspace> {
  const initial: WorkspaceSnapshot = testSnapshot(overrides);
  const workspace = new Workspace(createMemoryRepository(initial), () => testSnapshot(overrides), live);
  await workspace.initialize();
  appModeStore.setState({ activeWorkspace: workspace });
  return workspace;
}

/** A live register's snapshot of the test actor, with terminal mode off. */
export function liveSnapshot(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return { mode: 'live', actor: ADMIN, ...overrides };
}

/** A terminal order kept for review, with no payment seen. */
export function recoveryRecord(orderNumber: string, createdAt: string, changes: Partial<OrvixRecoveryRecord> = {}): OrvixRecoveryRecord {
  return {
    id: testUuid(),
    localOrderId: testUuid(),
    remoteOrderDocumentId: `doc-${orderNumber}`,
    orderNumber,
    totalCents: 12_550,
    outcome: 'pendingReview',
    remoteStatus: 'pending',
    paymentReviewRequired: true,
    paymentState: 'noneRecorded',
    recordedPaymentCents: 0,
    paymentDocumentIds: [],
    terminalIntentKeys: [],
    createdAt,
    observedAt: createdAt,
    ...changes,
  };
}
