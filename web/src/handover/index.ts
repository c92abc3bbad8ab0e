// Data hand-over: the comparison of hand-over targets.
export { sameMigrationTarget, type MigrationTargetIdentity } from './sameMigrationTarget';
