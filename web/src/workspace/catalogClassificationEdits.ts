import { DomainError, parseRecord, productSchema, type Product, type WorkspaceSnapshot } from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import {
  deleteClassification,
  saveClassification,
  type Classification,
  type ClassificationKind,
} from './catalogClassifications';
import type { WorkspaceTransactions } from './transaction';

export const LOCAL_CLASSIFICATION_MESSAGE = 'Esta clasificación requiere la administración del negocio local.';

function assertLocalAdministrator(draft: WorkspaceSnapshot): void {
  // In live mode the service owns the classifications.
  if (draft.actor.role !== 'admin' || draft.mode === 'live') throw new DomainError(LOCAL_CLASSIFICATION_MESSAGE);
}

function parseBase(base: readonly unknown[]): Product[] {
  return base.map((entry) => parseRecord(productSchema, entry));
}

/** `Workspace.saveCatalogClassification`: the catalogue takes the renamed texts, so demo base products become stored ones. */
export function saveCatalogClassification(
  workspace: WorkspaceTransactions,
  kind: ClassificationKind,
  input: unknown,
  id?: string,
  base: readonly Product[] = [],
  clock: CatalogClock = systemClock,
): Promise<Classification> {
  return workspace.transact((draft) => {
    assertLocalAdministrator(draft);
    const saved = saveClassification(draft, kind, input, id, parseBase(base), clock.newId);
    const next: WorkspaceSnapshot = {
      ...draft,
      catalogClassifications: saved.data,
      catalogOverrides: saved.products,
      audit: appendAudit(draft, clock, 'classification_saved', saved.record.id, saved.record.name),
    };
    return { next, value: saved.record };
  });
}

/** `Workspace.deleteCatalogClassification`: only an empty entry goes. */
export function deleteCatalogClassification(
  workspace: WorkspaceTransactions,
  kind: ClassificationKind,
  id: string,
  base: readonly Product[] = [],
  clock: CatalogClock = systemClock,
): Promise<void> {
  return workspace.transact((draft) => {
    assertLocalAdministrator(draft);
    const data = deleteClassification(draft, kind, id, parseBase(base));
    const next: WorkspaceSnapshot = {
      ...draft,
      catalogClassifications: data,
      audit: appendAudit(draft, clock, 'classification_deleted', id, kind),
    };
    return { next, value: undefined };
  });
}
