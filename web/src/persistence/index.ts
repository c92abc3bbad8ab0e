// Persistence: revisioned documents in the native scoped state or the browser's local storage.
export {
  ScopedStorage,
  storageFor,
  SCOPED_STORAGE_PREFIX,
  DAMAGED_STATE_TEXT,
  INVALID_REVISION_TEXT,
  STATE_CHANGED_TEXT,
  STATE_CREATED_TEXT,
  STATE_LIMIT_TEXT,
  KEY_REPEATED_TEXT,
  MAX_SCOPED_WRITES,
  MAX_SCOPED_PAYLOAD_BYTES,
  MAX_SCOPED_BATCH_BYTES,
  type RevisionedEnvelope,
  type ScopedEntry,
  type ScopedWrite,
} from './scopedStorage';
export {
  moveWholeDocument,
  MOVE_BATCH_BYTES,
  MOVE_BATCH_WRITES,
  type MovedRow,
  type WholeDocumentMove,
} from './wholeDocumentMove';
