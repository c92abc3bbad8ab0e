// Data hand-over: the page's side of handing the offline register over to the connected service.
export { sameMigrationTarget, type MigrationTargetIdentity } from './sameMigrationTarget';
export {
  migrationRemoteJobSchema,
  migrationJobReplySchema,
  migrationEligibilitySchema,
  migrationEligibilityReplySchema,
  migrationConflictSchema,
  migrationProposalSchema,
  PROGRESS_INVALID_MESSAGE,
  CHUNKS_INVALID_MESSAGE,
  RECEIPT_MISSING_MESSAGE,
  type MigrationAction,
  type MigrationChunk,
  type MigrationConflict,
  type MigrationEligibility,
  type MigrationEnvelope,
  type MigrationManifest,
  type MigrationPhase,
  type MigrationProposal,
  type MigrationRemoteJob,
  type MigrationTarget,
  type NativeMigration,
  type RemoteJobState,
} from './records';
export { migrationClient, DESKTOP_REQUIRED_MESSAGE, type MigrationCommandClient, type SignOptions } from './migrationClient';
export { MigrationError, MIGRATION_MESSAGES, migrationErrorMessage, type MigrationErrorCode } from './migrationErrors';
export {
  migrationRemoteClient,
  pageMigrationRemoteClient,
  STATUS_FAILED_MESSAGE,
  INCOMPATIBLE_REPORT_MESSAGE,
  type MigrationRemoteClient,
} from './migrationRemoteClient';
export {
  createMigrationController,
  migrationController,
  type MigrationController,
  type MigrationControllerState,
  type MigrationStage,
} from './migrationController';
