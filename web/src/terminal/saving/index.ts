// Whether the terminal can save: a customer's action the store refused holds the terminal for staff.
export {
  cannotSaveReason,
  createSaveHold,
  pageSaveHold,
  saveStorageCheck,
  useSaveRefusal,
  DISK_FULL_TEXT,
  SAVE_CHECK_RETRY_MS,
  SAVE_REFUSED_TEXT,
  STORE_BUSY_TEXT,
  STORAGE_CHECK_KEY,
  type SaveHold,
  type SaveHoldState,
} from './saveHold';
