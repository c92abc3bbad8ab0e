export const INVALID_REMOTE_ID_MESSAGE = 'Identificador remoto no válido.';

const REMOTE_ID = /^[A-Za-z0-9_-]{1,200}$/;

/** The service's endpoints by key ("orvix" serves the terminal orders). */
export const ServiceEndpoints = Object.freeze({
  login: '/api/mobile/auth/login',
  mfa: '/api/mobile/auth/mfa/verify',
  refresh: '/api/mobile/auth/refresh',
  logout: '/api/mobile/auth/logout',
  context: '/api/mobile/session/context',
  products: '/api/mobile/pos/products',
  productTaxBatch: '/api/mobile/pos/products/tax-treatment-batch',
  categories: '/api/mobile/pos/categories',
  subcategories: '/api/mobile/pos/subcategories',
  customers: '/api/mobile/pos/customers',
  orders: '/api/mobile/pos/orders',
  quotes: '/api/mobile/pos/quotes',
  orvix: '/api/mobile/pos/orvix',
  payments: '/api/mobile/pos/payments',
  registers: '/api/mobile/pos/registers',
  currentSession: '/api/mobile/pos/sessions/current',
  openSession: '/api/mobile/pos/sessions/open',
  closedSessions: '/api/mobile/pos/sessions/closed-by-day',
  sales: '/api/mobile/pos/sales',
  tax: '/api/mobile/tax/quote',
  transfer: '/api/mobile/pos/transfer/settings',
  card: '/api/mobile/pos/card/availability',
  clip: '/api/mobile/clip/payment',
  mercadoPago: '/api/mobile/mercado-pago-point/payment',
  approvals: '/api/mobile/pos/discount-approvals',
  policy: '/api/mobile/pos/discount-approvals/settings',
  onboarding: '/api/mobile/pos/onboarding',
  branding: '/api/mobile/pos/tenant/branding',
  realtimeConfig: '/api/mobile/realtime/pusher/config',
  realtimeAuth: '/api/mobile/realtime/pusher/auth',
} as const);

export type ServiceEndpointKey = keyof typeof ServiceEndpoints;

/** The base path, "/" and the remote id, then "/" and the suffix when one is given. */
export function servicePathWithId(base: string, id: string, suffix?: string): string {
  if (!REMOTE_ID.test(id)) throw new Error(INVALID_REMOTE_ID_MESSAGE);
  const path = `${base}/${encodeURIComponent(id)}`;
  return suffix ? `${path}/${suffix}` : path;
}

/** The path with the defined parameters as a form-encoded query, in the object's order. */
export function servicePathWithQuery(path: string, params: Record<string, unknown>): string {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined) query.append(name, String(value));
  }
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}
