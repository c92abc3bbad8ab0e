import { z } from 'zod';
import { DomainError, parseRecord, workspaceSettingsSchema, type Role, type WorkspaceSettings } from '../domain';
import { apiError, type OfflineScope } from '../service';
import { objectOf } from './ownedService';
import { normalizeRole } from './roles';

export const OTHER_SESSION_TERMINALS_TEXT = 'Las terminales recibidas pertenecen a otra sesión.';
export const OTHER_BRANCH_RULES_TEXT = 'Las reglas recibidas pertenecen a otra sucursal.';
export const MXN_ONLY_TEXT =
  'Esta versión de Zelto requiere una empresa configurada en MXN. No se convertirán precios automáticamente.';

const SUPPORTED_CURRENCY = 'MXN';
const DEFAULT_LOCALE = 'es-MX';
const DEFAULT_TIMEZONE = 'America/Mexico_City';
const CLABE_PREFIX = 'CLABE: ';
const CARD_PROVIDERS: Readonly<Record<string, WorkspaceSettings['payments']['cardProvider']>> = {
  mercado_pago_point: 'mercadopago',
  clip: 'clip',
};

const basisPointsSchema = z.int().min(0).max(10_000);

/** The service's rules as the register reads them, one reply per member. */
export interface ServiceRules {
  policy: {
    data: { enabled: boolean; requireReason: boolean; requestExpiresMinutes: number; maxDiscountBasisPoints: number; [member: string]: unknown };
    meta?: unknown;
  };
  thresholds: { data: Record<string, unknown>; meta?: unknown };
  quotes: { settings: { default_validity_days: number } };
  transfer: Record<string, unknown>;
  card: Record<string, unknown>;
}

/**
 * The tenant's currency, MXN when it names none: prices are kept in pesos and never converted, so a
 * business in any other currency is refused (a paired terminal's as well as a register's).
 */
export function supportedCurrency(tenant: Pick<RulesTenant, 'currencyCode'>): typeof SUPPORTED_CURRENCY {
  if (filledOr(tenant.currencyCode, SUPPORTED_CURRENCY) !== SUPPORTED_CURRENCY) throw new DomainError(MXN_ONLY_TEXT);
  return SUPPORTED_CURRENCY;
}

/** The tenant as the session knows it. */
export interface RulesTenant {
  name: string;
  currencyCode?: string | null | undefined;
  locale?: string | null | undefined;
  timezone?: string | null | undefined;
}

const cardSchema = z.looseObject({ manualCardEnabled: z.boolean(), cardProviderEnabled: z.boolean(), cardProvider: z.string() });
const transferSchema = z.looseObject({
  enabled: z.boolean(),
  bank_name: z.string(),
  account_holder: z.string(),
  clabe: z.string(),
  reference_prefix: z.string(),
  instructions: z.string(),
});

function assertCardOwner(card: Record<string, unknown>, owner: OfflineScope): void {
  const named: [string, string][] = [
    ['branchDocumentId', owner.branchId],
    ['userId', owner.userId],
    ['tenantId', owner.tenantId],
  ];
  for (const [member, expected] of named) {
    const value = card[member];
    if (value !== undefined && value !== null && String(value) !== expected) throw apiError('SCOPE_MISMATCH', OTHER_SESSION_TERMINALS_TEXT);
  }
}

function assertRulesBranch(meta: unknown, owner: OfflineScope): void {
  const branch = objectOf(meta).branchDocumentId;
  if (branch !== undefined && branch !== null && branch !== owner.branchId) throw apiError('SCOPE_MISMATCH', OTHER_BRANCH_RULES_TEXT);
}

function roleLimits(policy: Record<string, unknown>, meta: unknown, role: Role) {
  const limits: Record<Role, number> = { admin: 0, supervisor: 0, contador: 0, ventas: 0, staff: 0 };
  for (const [word, value] of Object.entries(objectOf(policy.roleAutoApprovalBasisPoints))) {
    limits[normalizeRole(word)] = parseRecord(basisPointsSchema, value);
  }
  const automatic = objectOf(meta).automaticLimitBasisPoints;
  if (typeof automatic === 'number') limits[role] = parseRecord(basisPointsSchema, automatic);
  return limits;
}

/** The non-empty lines a customer needs to pay by transfer. */
function transferInstructions(transfer: z.output<typeof transferSchema>): string {
  const clabe = transfer.clabe === '' ? '' : CLABE_PREFIX + transfer.clabe;
  return [transfer.bank_name, transfer.account_holder, clabe, transfer.instructions].filter((line) => line !== '').join('\n');
}

/** The register's operating rules from the service's replies, checked against the owner. */
export function settingsFromRules(
  rules: ServiceRules,
  owner: OfflineScope,
  tenant: RulesTenant,
  role: Role,
): WorkspaceSettings {
  const card = parseRecord(cardSchema, objectOf(rules.card));
  assertCardOwner(card, owner);
  assertRulesBranch(rules.policy.meta, owner);
  assertRulesBranch(rules.thresholds.meta, owner);
  const transfer = parseRecord(transferSchema, objectOf(rules.transfer.settings));
  const currency = supportedCurrency(tenant);
  const policy = rules.policy.data;
  return parseRecord(workspaceSettingsSchema, {
    currency,
    locale: filledOr(tenant.locale, DEFAULT_LOCALE),
    timezone: filledOr(tenant.timezone, DEFAULT_TIMEZONE),
    allowOutOfStock: false,
    quoteValidityDays: rules.quotes.settings.default_validity_days,
    discounts: {
      enabled: policy.enabled,
      requireReason: policy.requireReason,
      requestExpiresMinutes: policy.requestExpiresMinutes,
      maxDiscountBasisPoints: policy.maxDiscountBasisPoints,
      roleAutoApprovalBasisPoints: roleLimits(policy, rules.policy.meta, role),
    },
    cash: rules.thresholds.data,
    payments: {
      cash: true,
      card: card.manualCardEnabled || card.cardProviderEnabled,
      transfer: transfer.enabled,
      credit: true,
      cod: true,
      cardProvider: Object.hasOwn(CARD_PROVIDERS, card.cardProvider) ? CARD_PROVIDERS[card.cardProvider] : 'manual',
      transferInstructions: transferInstructions(transfer),
    },
    receipt: { businessName: tenant.name, autoPrint: false },
  });
}

function filledOr(text: string | null | undefined, fallback: string): string {
  return typeof text === 'string' && text !== '' ? text : fallback;
}
