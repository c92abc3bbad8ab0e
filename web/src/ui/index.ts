// Shared pieces of the terminal's screens: preferences and theme, the online flag, search text, the
// page's button and logo, the dialog frame, the order's price preview, the service session, the PIN prompt.
export {
  preferencesStore,
  createPreferencesStore,
  readStoredPreferences,
  PREFERENCES_STORAGE_KEY,
  DEFAULT_PREFERENCES,
  type Preferences,
  type PreferencesState,
  type ThemePreference,
  type Density,
} from './preferences';
export { useResolvedTheme, applyTheme, DARK_SCHEME_QUERY, type ResolvedTheme } from './theme';
export { useOnlineStatus } from './onlineStatus';
export { normalizeSearchText } from './searchText';
export { mergeClassNames } from './classNames';
export { Button, buttonVariants, type ButtonProps } from './Button';
export { OrvixLogo, ORVIX_LOGO_ALT } from './OrvixLogo';
export {
  DialogShell,
  CLOSE_DIALOG_LABEL,
  OPERATOR_OVERLAY_LAYER,
  OPERATOR_DIALOG_LAYER,
  type DialogShellProps,
} from './DialogShell';
export { modalClosing } from './modalClosing';
export { pageQueryClient } from './pageQueryClient';
export {
  useServerPricePreview,
  PREVIEW_QUERY_KEY,
  PREVIEW_SETTLE_MS,
  PREVIEW_DISCARD_MS,
  PREVIEW_FAILED_TEXT,
  type ServerPricePreview,
} from './useServerPricePreview';
export { useServiceSession } from './useServiceSession';
export { useRealtimeEvents } from './useRealtimeEvents';
export {
  OperatorUnlockDialog,
  UNLOCK_TITLE,
  EXIT_DESCRIPTION,
  ASSIST_DESCRIPTION,
  EXIT_TEXT,
  ASSIST_TEXT,
  EXIT_BUTTON,
  ASSIST_BUTTON,
  VERIFYING_TEXT,
  PIN_LABEL,
  MIN_PIN_DIGITS,
  MAX_PIN_DIGITS,
  pinDigits,
  type OperatorUnlockLock,
} from './OperatorUnlockDialog';
