// The terminal's settings sections.
export {
  PrinterSettingsSection,
  PRINTER_SETTINGS_TITLE,
  SAVE_BUTTON,
  TEST_BUTTON,
  SAVE_BEFORE_TEST_TEXT,
  lastDispatchText,
} from './PrinterSettingsSection';
export {
  usePrinterSettings,
  PRINTER_SAVED_TEXT,
  TEST_SENT_TEXT,
  type PrinterSettingsDependencies,
  type PrinterSettingsScreen,
} from './usePrinterSettings';
