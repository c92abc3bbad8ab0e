// Application shell: the native bridge, the operation guard and the page stores.
export { isNativeApp, invoke, listen, NativeRefusal, COMMAND_NOT_AVAILABLE_TEXT, type ShellBridge } from './bridge';
export { guardedInvoke } from './guardedInvoke';
export { markTap, tapMarksOn } from './tapMarks';
export {
  STATE_LIMIT_TEXT,
  MAX_SCOPE_KEY_BYTES,
  MAX_SCOPED_PAYLOAD_BYTES,
  MAX_SCOPED_WRITES,
  MAX_SCOPED_BATCH_BYTES,
} from './stateLimits';
export { APPLICATION_VERSION, applicationIdentifier, isRegisterApp } from './application';
export {
  operationGuard,
  askedOperations,
  createOperationGuard,
  MAINTENANCE_HELD_TEXT,
  OPERATION_RUNNING_TEXT,
  type OperationGuard,
  type OperationGuardState,
  type OperationKind,
  type MaintenanceBlocker,
  type Release,
} from './operationGuard';
export {
  appModeStore,
  uiStore,
  type AppModeState,
  type UiState,
  type WorkspaceMode,
  type EntryScreen,
  type ToastKind,
} from './stores';
export { useAppMode, useOperationGuardState } from './hooks';
