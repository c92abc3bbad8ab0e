// The service's wire records: replies the page reads and request bodies it sends, each checked by a schema.
export * from './envelopes';
export * from './tokenResponse';
export * from './products';
export * from './customers';
export * from './orders';
export * from './documents';
export * from './settings';
export * from './orvixOrders';
export * from './customerAccounts';
export * from './fiscal';
