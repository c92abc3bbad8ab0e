// Terminal mode: the shell around the paired terminal, its customer screen, the window control, the
// close guard and the hold that keeps the window in front.
export {
  OrvixShell,
  LOCK_FAILED_TITLE,
  LOCK_FAILED_TEXT,
  type OrvixShellProps,
} from './OrvixShell';
export {
  OrvixModeScreen,
  orvixModeRoute,
  PREPARING_TITLE,
  PREPARING_TEXT,
  type OrvixModeScreenProps,
} from './OrvixModeScreen';
export { RETRY_LABEL, STAFF_TITLE, STAFF_TEXT, OPERATOR_ACCESS_LABEL } from './staffTexts';
export { useContextMenuBlock } from './contextMenuBlock';
export { UnavailableScreen, type UnavailableScreenProps } from './UnavailableScreen';
export { useCloseGuard, CLOSE_REQUESTED_EVENT, WAIT_FOR_SAVE_TEXT } from './useCloseGuard';
export { useWindowHold, WINDOW_STATE_CHANGED_EVENT } from './useWindowHold';
export { WindowNotice } from './WindowNotice';
export {
  windowControl,
  WINDOW_STATE_KEY,
  ORVIX_MIN_SIZE,
  WINDOWED_MIN_SIZE,
  type WindowSize,
} from './windowControl';
