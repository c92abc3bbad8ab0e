// The "Autoservicio" settings section, its review list and the terminal administration.
export {
  OrvixSettingsSection,
  PIN_MISMATCH_TEXT,
  PIN_SAVED_TEXT,
  NOT_AUTHORISED_TEXT,
  NOT_AVAILABLE_TEXT,
  type OrvixSettingsSectionProps,
  type SettingsLock,
} from './OrvixSettingsSection';
export {
  OrvixRecoveryCases,
  RECOVERY_CASES_QUERY_KEY,
  RECOVERY_CASES_TITLE,
  RECOVERY_CASES_FAILED_TEXT,
  type OrvixRecoveryCasesProps,
} from './OrvixRecoveryCases';
export {
  OrvixDeviceAdmin,
  DEVICE_ADMIN_TITLE,
  EXPIRY_TICK_MS,
  type DeviceAdminClient,
  type OrvixDeviceAdminProps,
} from './OrvixDeviceAdmin';
export {
  deviceAdminOwnerKey,
  orvixDeviceStateLabels,
  formatLastSeen,
  groupedPairingCode,
  NO_CONNECTION_TEXT,
  DATE_UNAVAILABLE_TEXT,
} from './deviceAdminOwner';
