/** The three document ids that name where a hand-over goes. */
export interface MigrationTargetIdentity {
  tenantDocumentId: string;
  branchDocumentId: string;
  registerDocumentId: string;
}

/** Two hand-over targets are the same only when all three ids are the same text, letter case included. */
export function sameMigrationTarget(a: MigrationTargetIdentity, b: MigrationTargetIdentity): boolean {
  return (
    a.tenantDocumentId === b.tenantDocumentId &&
    a.branchDocumentId === b.branchDocumentId &&
    a.registerDocumentId === b.registerDocumentId
  );
}
