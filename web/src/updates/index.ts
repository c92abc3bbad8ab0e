// The program's own updates: the client of the native update commands, the page's controller and its texts.
export {
  updateStatusSchema,
  defaultUpdateStatus,
  unsupportedUpdateStatus,
  clearedUpdateFields,
  UPDATE_CHANNELS,
  type UpdateChannel,
  type UpdateStatus,
  type UpdateStatusWord,
} from './updateStatus';
export {
  loadUpdatePreferences,
  saveUpdatePreferences,
  UPDATE_PREFERENCES_KEY,
  DEFAULT_UPDATE_PREFERENCES,
  type UpdatePreferences,
} from './updatePreferences';
export {
  updateClient,
  createUpdateClient,
  updateErrorText,
  UPDATE_PROGRESS_EVENT,
  UPDATES_NEED_DESKTOP_TEXT,
  UPDATE_FAILED_TEXT,
  type UpdateBridge,
  type UpdateClient,
} from './updateClient';
export {
  updateController,
  createUpdateController,
  OTHER_CHANNEL_ANSWER_TEXT,
  CHECK_BEFORE_DOWNLOAD_TEXT,
  UPDATE_CHANGED_TEXT,
  CHANNEL_CHANGE_REFUSED_TEXT,
  FIRST_CHECK_DELAY_MS,
  type UpdateController,
  type UpdateControllerState,
} from './updateController';
export { updateStatusTexts } from './updateStatusTexts';
