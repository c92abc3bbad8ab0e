/** A refusal while building or sending a ticket; the message is the sentence shown to the user. */
export class PrintingError extends Error {
  override name = 'PrintingError';
}

/** Shown when a receipt fails without a sentence of its own. */
export const RECEIPT_PREPARE_MESSAGE = 'No se pudo preparar el comprobante.';
