// The terminal page's root: the start check, the pairing screen, the settings of a paired terminal,
// the re-verification of the pairing and the update blocker.
export { OrvixRoot, SLOW_START_MS, DEFAULT_TERMINAL_NAME, ACTIVATION_FAILED_TEXT } from './OrvixRoot';
export { StartupSplash, PRODUCT_NAME, PREPARING_TEXT } from './StartupSplash';
export {
  bootstrapOrvixDevice,
  createStartCheck,
  runStartCheck,
  pageStartCheckRunner,
  START_CHECK_FAILED_TEXT,
  START_CHECK_BLOCK_TEXT,
  type StartCheckDependencies,
  type StartCheckRunner,
  type StartCheckView,
} from './startCheck';
export { createPairingWatch, PAIRING_CHECK_INTERVAL_MS, REVERIFY_BLOCK_TEXT, type PairingWatch, type PairingWatchDependencies } from './pairingWatch';
export { createUpdateBlocker, LEAVE_BEFORE_UPDATE_TEXT, CLOSE_DIALOG_BEFORE_UPDATE_TEXT } from './updateBlocker';
export { pairingCodeFromInput, pairingCodeDisplay } from './pairingCode';
export { RootServicesContext, pageRootServices, type RootServices } from './rootServices';
export { PairedServicesContext, pagePairedServices, type PairedServices, type SettingsSectionName } from './pairedServices';
export { PairedTerminal, type PairedTerminalProps } from './PairedTerminal';
