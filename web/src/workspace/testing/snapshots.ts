// Valid workspace snapshots for tests, built from the domain's record builders.
import { parseRecord, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../../domain';
import { order, snapshot, testUuid } from '../../domain/testData';

export function testSnapshot(overrides: Record<string, unknown> = {}): WorkspaceSnapshot {
  return parseRecord(workspaceSnapshotSchema, snapshot({ revision: 1, ...overrides }));
}

/** A live snapshot whose current order the terminal handed to the counter. */
export function handedOffSnapshot(
  handoff: { claimId?: string; status?: 'pending' | 'claimed' | 'completed' } = { claimId: testUuid(), status: 'claimed' },
  overrides: Record<string, unknown> = {},
): WorkspaceSnapshot {
  const orvix = { fulfillment: 'takeaway', note: '', remoteHandoff: { documentId: 'doc-1', folio: 'T-1', ...handoff } };
  return testSnapshot({ mode: 'live', currentOrder: order({ orvix }), ...overrides });
}
