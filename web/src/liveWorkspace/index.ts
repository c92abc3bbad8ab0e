// The connected workspace: its owner-checked way to the service and the switch of the page's active workspace.
export {
  OwnedLiveWorkspaceAdapter,
  createLiveWorkspaceAdapter,
  loadLiveWorkspace,
  OWNER_CHANGED_TEXT,
  OTHER_TERMINAL_TEXT,
  OTHER_WORKSPACE_TEXT,
  OTHER_REGISTER_SHIFT_TEXT,
  DEFAULT_OPERATOR_NAME,
  type LiveAdapterClient,
  type LiveAdapterGateway,
} from './liveWorkspaceAdapter';
export { normalizeRole } from './roles';
export { normalizeCatalogName } from './catalogNames';
export {
  CATEGORY_REQUIRED_TEXT,
  SUBCATEGORY_GONE_TEXT,
  DEFAULT_SUBCATEGORY,
  TAX_BATCH_ADMIN_TEXT,
  CATALOG_MANAGER_TEXT,
  OTHER_TENANT_PRODUCT_TEXT,
  OTHER_BRANCH_PRODUCT_TEXT,
  TAX_TYPE_REQUIRED_TEXT,
  PRODUCT_UNCONFIRMED_TEXT,
  UPDATE_UNCERTAIN_TEXT,
  CREATE_UNCERTAIN_TEXT,
  DELETE_ADMIN_TEXT,
  FOREIGN_CATALOG_PRODUCT_TEXT,
  PRODUCT_UPDATE_UNCERTAIN,
  PRODUCT_CREATE_UNCERTAIN,
} from './registerCatalog';
export {
  UNLINKED_SALE_TEXT,
  CANCEL_REASON_TEXT,
  UNLINKED_QUOTE_TEXT,
  ACCEPT_BY_CONVERSION_TEXT,
  APPROVAL_NOT_REQUIRED_TEXT,
  UNLINKED_APPROVAL_TEXT,
} from './registerSales';
export { CUSTOMER_ROLE_TEXT, OTHER_TENANT_CUSTOMER_TEXT, FULL_NAME_TEXT, CUSTOMER_PENDING_TEXT } from './registerCustomers';
export {
  settingsFromRules,
  OTHER_SESSION_TERMINALS_TEXT,
  OTHER_BRANCH_RULES_TEXT,
  MXN_ONLY_TEXT,
  type ServiceRules,
  type RulesTenant,
} from './liveSettings';
export { terminalCashSession, registerOnly, type LiveCashSession } from './cashSession';
export {
  WorkspaceSwitcher,
  initialLiveSnapshot,
  WORKSPACE_CHOICE_KEY,
  LIVE_WORKSPACE_CHOICE,
  WAIT_FOR_OPERATION_TEXT,
  WAIT_FOR_ORDER_OPERATION_TEXT,
  SESSION_CHANGED_WHILE_LOADING_TEXT,
  HANDOVER_TARGET_CHANGED_TEXT,
  OTHER_TERMINAL_WORKSPACE_TEXT,
  type SwitchClient,
  type WorkspaceSwitchOptions,
} from './workspaceSwitch';
export {
  pageLiveGateway,
  workspaceSwitcher,
  activeWorkspace,
  switchToLiveWorkspace,
  enterOrvixDeviceWorkspace,
} from './pageWorkspace';
