/** The native store's limits, kept by the browser's store too, and the text of a change beyond them. */
export const STATE_LIMIT_TEXT = 'Estado local fuera del límite permitido';
export const MAX_SCOPE_KEY_BYTES = 2000;
export const MAX_SCOPED_PAYLOAD_BYTES = 20_000_000;
export const MAX_SCOPED_WRITES = 100_000;
export const MAX_SCOPED_BATCH_BYTES = 2 * MAX_SCOPED_PAYLOAD_BYTES;
