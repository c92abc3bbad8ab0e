// The PDF renderer and its library are large and only needed for a demonstration or local sale's PDF,
// so the build keeps them in their own chunk ("receipt-renderer"), fetched the first time one is drawn.
export const loadReceiptRenderer = () => import('./receiptRenderer');
