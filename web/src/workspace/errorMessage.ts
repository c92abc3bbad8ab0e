/** The user's sentence of a failure: native calls reject with bare text, page code with errors. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
