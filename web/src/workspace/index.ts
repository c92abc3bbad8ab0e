// Sales workspace: snapshot validation, the demo workspace and its store.
export {
  validateSnapshot,
  ORVIX_IDENTITY_OUTSIDE_LIVE_MESSAGE,
  ORDER_SEQUENCE_MESSAGE,
  SALE_AMOUNTS_MESSAGE,
  SALE_REFERENCE_MESSAGE,
  SALE_MODE_MESSAGE,
  SALE_PAYMENT_MESSAGE,
  PAYMENT_HISTORY_MESSAGE,
} from './snapshotValidation';
export {
  demoSnapshot,
  demoProducts,
  demoCustomers,
  demoScopes,
  DEMO_ORDER_NUMBER,
  DEMO_OPENING_CASH_CENTS,
} from './demoSnapshot';
export { demoCatalogSource, DEMO_CATALOG_KEY, type DemoCatalogSource } from './demoCatalog';
export {
  DemoWorkspaceRepository,
  DEMO_STORAGE_KEY,
  NOT_DEMO_DATA_TEXT,
  DEMO_CANNOT_SAVE_OTHER_MODE_TEXT,
  INVALID_SESSION_REVISION_TEXT,
  DEMO_SESSION_CHANGED_TEXT,
  type DemoStorageKind,
} from './demoRepository';
export { restoreLocalSnapshot, RESTORE_NEEDS_LOCAL_MESSAGE, type RestorableWorkspace } from './snapshotRestore';
