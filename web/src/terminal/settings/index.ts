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
export { UpdatesSection, UPDATES_TITLE, CHECK_BUTTON, DOWNLOAD_BUTTON, INSTALL_BUTTON, downloadPercent } from './UpdatesSection';
