/** The counter ticket's preparation, fetched as its own chunk the first time a counter ticket prints. */
export function loadCounterReceipt(): Promise<typeof import('./counterReceipt')> {
  return import('./counterReceipt');
}
