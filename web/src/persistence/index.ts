// Persistence: revisioned documents in the native scoped state or the browser's local storage.
export {
  ScopedStorage,
  SCOPED_STORAGE_PREFIX,
  DAMAGED_STATE_TEXT,
  INVALID_REVISION_TEXT,
  STATE_CHANGED_TEXT,
  STATE_CREATED_TEXT,
  type RevisionedEnvelope,
} from './scopedStorage';
