import { describe, expect, it } from 'vitest';
import type { Role } from '../domain';
import { testScope } from '../service/testing';
import { MXN_ONLY_TEXT, OTHER_BRANCH_RULES_TEXT, OTHER_SESSION_TERMINALS_TEXT, settingsFromRules, type ServiceRules } from './liveSettings';

const owner = testScope();
const tenant = { name: 'Café del Norte', currencyCode: '', locale: null, timezone: undefined };

function rules(change: (rules: ServiceRules) => void = () => {}): ServiceRules {
  const served: ServiceRules = {
    policy: { data: { enabled: true, requireReason: true, requestExpiresMinutes: 15, maxDiscountBasisPoints: 3000 }, meta: { branchDocumentId: null } },
    thresholds: {
      data: { warningDifferenceCents: 500, noteRequiredDifferenceCents: 2000, approvalRequiredDifferenceCents: 9000, extraordinaryWithdrawCents: 8000 },
    },
    quotes: { settings: { default_validity_days: 10 } },
    transfer: { settings: { enabled: true, bank_name: 'Banco Norte', account_holder: 'Café del Norte', clabe: '012345678901234567', reference_prefix: 'CN', instructions: 'Envía tu comprobante.' } },
    card: { manualCardEnabled: false, cardProviderEnabled: true, cardProvider: 'mercado_pago_point', branchDocumentId: owner.branchId, userId: 7 },
  };
  change(served);
  return served;
}

const settings = (served = rules(), role: Role = 'ventas', overrides = {}) => settingsFromRules(served, owner, { ...tenant, ...overrides }, role);

describe("the register's operating rules from the service", () => {
  it('maps every reply, with the tenant defaults', () => {
    expect(settings()).toMatchObject({
      currency: 'MXN',
      locale: 'es-MX',
      timezone: 'America/Mexico_City',
      allowOutOfStock: false,
      quoteValidityDays: 10,
      discounts: { enabled: true, maxDiscountBasisPoints: 3000, roleAutoApprovalBasisPoints: { admin: 0, supervisor: 0, contador: 0, ventas: 0, staff: 0 } },
      cash: { warningDifferenceCents: 500, extraordinaryWithdrawCents: 8000 },
      payments: {
        card: true,
        transfer: true,
        cardProvider: 'mercadopago',
        transferInstructions: 'Banco Norte\nCafé del Norte\nCLABE: 012345678901234567\nEnvía tu comprobante.',
      },
      receipt: { businessName: 'Café del Norte', autoPrint: false },
    });
  });

  it('leaves out the CLABE line when there is none, and other empty lines', () => {
    const served = rules((r) => Object.assign(r.transfer.settings as object, { clabe: '', account_holder: '' }));
    expect(settings(served).payments.transferInstructions).toBe('Banco Norte\nEnvía tu comprobante.');
  });

  it('counts each listed role under its normalised word, and the session limit for the actor', () => {
    const served = rules((r) => {
      r.policy.data.roleAutoApprovalBasisPoints = { Jefe_Caja: 2000, cajero: 300, Administrador: 5000 };
      r.policy.meta = { automaticLimitBasisPoints: 700 };
    });
    expect(settings(served, 'ventas').discounts.roleAutoApprovalBasisPoints).toEqual({ admin: 5000, supervisor: 2000, contador: 0, ventas: 700, staff: 0 });
  });

  it.each<[string, (r: ServiceRules) => void, string]>([
    ['terminals of another branch', (r) => (r.card.branchDocumentId = 'branch-sur'), OTHER_SESSION_TERMINALS_TEXT],
    ['terminals of another user', (r) => (r.card.userId = 8), OTHER_SESSION_TERMINALS_TEXT],
    ['terminals of another tenant', (r) => (r.card.tenantId = 'tenant-2'), OTHER_SESSION_TERMINALS_TEXT],
    ['a policy of another branch', (r) => (r.policy.meta = { branchDocumentId: 'branch-sur' }), OTHER_BRANCH_RULES_TEXT],
    ['thresholds of another branch', (r) => (r.thresholds.meta = { branchDocumentId: 'branch-sur' }), OTHER_BRANCH_RULES_TEXT],
  ])('refuses %s', (_name, change, text) => {
    expect(() => settings(rules(change))).toThrow(expect.objectContaining({ status: 409, code: 'SCOPE_MISMATCH', message: text }));
  });

  it('refuses a tenant in another currency', () => {
    expect(settings(rules(), 'ventas', { currencyCode: 'MXN' }).currency).toBe('MXN');
    expect(() => settings(rules(), 'ventas', { currencyCode: 'USD' })).toThrow(MXN_ONLY_TEXT);
  });

  it('reads a reply that is not an object as an empty one', () => {
    const served = rules((r) => (r.policy.meta = ['branch-sur']));
    expect(settings(served).discounts.enabled).toBe(true);
  });
});
