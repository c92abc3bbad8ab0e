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
export { pageLiveGateway, workspaceSwitcher, activeWorkspace, switchToLiveWorkspace, enterOrvixDeviceWorkspace } from './pageWorkspace';
