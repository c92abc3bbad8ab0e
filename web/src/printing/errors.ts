/** A refusal while building or sending a ticket; the message is the sentence shown to the user. */
export class PrintingError extends Error {
  override name = 'PrintingError';
}
