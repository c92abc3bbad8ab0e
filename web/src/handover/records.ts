// The hand-over records as the page sees them: the service's job report and eligibility reply, checked
// before anything of them reaches the native side, and the native answers, taken as they come.
import { z } from 'zod';
import type { MigrationTargetIdentity } from './sameMigrationTarget';

export const PROGRESS_INVALID_MESSAGE = 'Progreso de migración inválido.';
export const CHUNKS_INVALID_MESSAGE = 'Partes de migración inválidas.';
export const RECEIPT_MISSING_MESSAGE = 'Falta la confirmación firmada de migración.';

export const MAX_MIGRATION_CHUNKS = 100;
export const MAX_RECEIPT_LENGTH = 16_384;

export const REMOTE_JOB_STATES = ['uploading', 'ready', 'blocked', 'importing', 'completed', 'cancelled'] as const;
export type RemoteJobState = (typeof REMOTE_JOB_STATES)[number];
const FINAL_STATES: readonly RemoteJobState[] = ['completed', 'cancelled'];

export const MIGRATION_ACTIONS = ['preflight', 'create', 'upload', 'import', 'status', 'cancel'] as const;
export type MigrationAction = (typeof MIGRATION_ACTIONS)[number];

// Canonical 8-4-4-4-12 text, version 1 to 8 and the RFC variant, or the all-zero and all-f forms.
const JOB_ID = /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|0{8}-0{4}-0{4}-0{4}-0{12}|f{8}-f{4}-f{4}-f{4}-f{12})$/i;

const count = z.int().min(0).max(Number.MAX_SAFE_INTEGER);
// Bounds count UTF-16 code units, as `length` does (zod's own bounds count code points).
const text = (min: number, max: number) =>
  z.string().refine((value) => value.length >= min && value.length <= max);

export const migrationConflictSchema = z.strictObject({
  code: text(1, 100),
  type: text(0, 100),
  sourceId: text(0, 200),
  message: text(0, 500),
});

export const migrationProposalSchema = z.strictObject({
  type: z.literal('product'),
  sourceId: text(1, 200),
  sku: text(1, 200),
});

const remoteJobShape = z.strictObject({
  jobId: z.string().regex(JOB_ID),
  state: z.enum(REMOTE_JOB_STATES),
  snapshotHash: text(32, 128),
  sourceRevision: count,
  uploadedChunks: z.array(count).max(MAX_MIGRATION_CHUNKS),
  chunkCount: z.int().min(1).max(MAX_MIGRATION_CHUNKS),
  processedItems: count,
  totalItems: count,
  conflicts: z.array(migrationConflictSchema),
  // Absent is allowed; null is not.
  proposals: z.array(migrationProposalSchema).optional(),
  canImport: z.boolean(),
  canCancel: z.boolean(),
  completionReceipt: text(1, MAX_RECEIPT_LENGTH).optional(),
  receiptId: text(1, 200).optional(),
});

/** The service's report on the remote job, with the rules that tie its members together. */
export const migrationRemoteJobSchema = remoteJobShape.superRefine((job, context) => {
  if (job.processedItems > job.totalItems) {
    context.addIssue({ code: 'custom', path: ['processedItems'], message: PROGRESS_INVALID_MESSAGE });
  }
  const chunks = job.uploadedChunks;
  if (new Set(chunks).size !== chunks.length || chunks.some((index) => index >= job.chunkCount)) {
    context.addIssue({ code: 'custom', path: ['uploadedChunks'], message: CHUNKS_INVALID_MESSAGE });
  }
  if (FINAL_STATES.includes(job.state) && job.completionReceipt === undefined) {
    context.addIssue({ code: 'custom', path: ['completionReceipt'], message: RECEIPT_MISSING_MESSAGE });
  }
});
export type MigrationRemoteJob = z.output<typeof migrationRemoteJobSchema>;
export type MigrationConflict = z.output<typeof migrationConflictSchema>;
export type MigrationProposal = z.output<typeof migrationProposalSchema>;

/** A job reply: the report under `data` and nothing else. */
export const migrationJobReplySchema = z.strictObject({ data: migrationRemoteJobSchema });

const targetText = text(1, 200);
export const migrationEligibilitySchema = z.strictObject({
  eligible: z.literal(true),
  tenantDocumentId: targetText,
  branchDocumentId: targetText,
  registerDocumentId: targetText,
});
export type MigrationEligibility = z.output<typeof migrationEligibilitySchema>;

/** An eligibility reply: the answer under `data` and nothing else. */
export const migrationEligibilityReplySchema = z.strictObject({ data: migrationEligibilitySchema });

export type MigrationTarget = MigrationTargetIdentity;

export interface MigrationManifest {
  version: number;
  productCount: number;
  customerCount: number;
  saleCount: number;
  closedShiftCount: number;
  heldOrderCount: number;
  assetCount: number;
}

export type MigrationPhase = 'prepared' | 'uploading' | 'ready' | 'blocked' | 'importing' | 'completed' | 'cancelled';

/** The native hand-over as the native commands answer it. */
export interface NativeMigration {
  id: string;
  installationId: string;
  target: MigrationTarget;
  sourceRevision: number;
  snapshotHash: string;
  totalBytes: number;
  chunkCount: number;
  manifest: MigrationManifest;
  backupPath: string;
  phase: MigrationPhase;
  jobId: string | null;
  uploadedChunks: number[];
  processedItems: number;
  totalItems: number;
  conflicts: MigrationConflict[];
  proposals?: MigrationProposal[];
  canImport: boolean;
  canCancel: boolean;
  completionReceipt?: string;
  receiptId?: string;
}

/** One signed request, as the signing command answers it and the service receives it. */
export interface MigrationEnvelope {
  installationId: string;
  devicePublicKey: string;
  requestId: string;
  issuedAt: number;
  action: MigrationAction;
  jobId: string;
  tenantDocumentId: string;
  branchDocumentId: string;
  registerDocumentId: string;
  payload: string;
  signature: string;
}

/** One chunk of the frozen copy. */
export interface MigrationChunk {
  index: number;
  chunkBase64: string;
  chunkHash: string;
}
