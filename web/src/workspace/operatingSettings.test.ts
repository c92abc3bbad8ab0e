import { describe, expect, it } from 'vitest';
import { parseRecord, RecordValidationError, workspaceSettingsSchema, workspaceSnapshotSchema, type WorkspaceSnapshot } from '../domain';
import { order, workspace } from './catalogTestData';
import {
  LIVE_SETTINGS_MESSAGE,
  LOCAL_SETTINGS_DETAIL,
  ONBOARDING_ADMIN_MESSAGE,
  onboardingSteps,
  SESSION_ACTOR_MESSAGE,
  SETTINGS_ADMIN_MESSAGE,
} from './operatingSettings';
import { createMemoryRepository } from './testing/memoryRepository';
import { Workspace } from './workspace';

const ADMIN = { id: 'u-admin', name: 'Ana', role: 'admin' } as const;
const SUPERVISOR = { id: 'u-sup', name: 'Sara', role: 'supervisor' } as const;

async function ready(overrides: Record<string, unknown> = {}) {
  const snapshot = workspace({ mode: 'local', actor: ADMIN, ...overrides });
  const repository = createMemoryRepository(snapshot);
  const controller = new Workspace(repository, () => snapshot);
  await controller.initialize();
  const stored = (): WorkspaceSnapshot => parseRecord(workspaceSnapshotSchema, repository.stored);
  return { controller, repository, stored };
}

describe('setActor', () => {
  it('replaces the operator outside live mode and records who handed over to whom', async () => {
    const { controller, stored } = await ready();
    await controller.setActor(SUPERVISOR);
    expect(stored().actor).toEqual(SUPERVISOR);
    expect(stored().audit.at(-1)).toMatchObject({
      action: 'actor_changed',
      actor: ADMIN,
      entityId: 'u-sup',
      detail: 'Sara (supervisor)',
    });
  });

  it('saves nothing when the operator stays the same', async () => {
    const { controller, repository } = await ready();
    await controller.setActor({ ...ADMIN });
    expect(repository.writes).toEqual([]);
  });

  it.each([
    ['an unknown role', { ...ADMIN, role: 'owner' }],
    ['a missing name', { id: 'x', role: 'admin' }],
    ['no actor', undefined],
  ])('refuses %s before anything is queued', async (_, actor) => {
    const { controller, repository } = await ready();
    await expect(controller.setActor(actor)).rejects.toBeInstanceOf(RecordValidationError);
    expect(repository.writes).toEqual([]);
  });

  it('leaves the operator of a live workspace to the session', async () => {
    const { controller, repository } = await ready({ mode: 'live' });
    await expect(controller.setActor(SUPERVISOR)).rejects.toThrow(SESSION_ACTOR_MESSAGE);
    expect(repository.writes).toEqual([]);
  });
});

describe('configure', () => {
  it('stores the whole record with defaults filled and records it for the branch', async () => {
    const { controller, stored } = await ready();
    const settings = await controller.configure({ allowOutOfStock: true, receipt: { paperWidth: '58' } });
    const defaults = parseRecord(workspaceSettingsSchema, {});
    expect(settings).toEqual({ ...defaults, allowOutOfStock: true, receipt: { ...defaults.receipt, paperWidth: '58' } });
    expect(stored().settings).toEqual(settings);
    expect(stored().audit.at(-1)).toMatchObject({ action: 'settings_saved', entityId: 'b1', detail: LOCAL_SETTINGS_DETAIL });
  });

  it.each([
    ['a quote validity of 0 days', { quoteValidityDays: 0 }],
    ['another currency', { currency: 'USD' }],
    ['an approval request lasting 1 minute', { discounts: { requestExpiresMinutes: 1 } }],
    ['a discount above 100 %', { discounts: { maxDiscountBasisPoints: 10_001 } }],
    ['a negative cash threshold', { cash: { warningDifferenceCents: -1 } }],
    ['fractional cents', { cash: { extraordinaryWithdrawCents: 10.5 } }],
    ['an unknown card provider', { payments: { cardProvider: 'stripe' } }],
    ['a 90 mm paper', { receipt: { paperWidth: '90' } }],
    ['a logo from the network', { receipt: { logo: 'https://example.com/logo.png' } }],
    ['a flag that is not a boolean', { payments: { cash: 'yes' } }],
    ['no record', null],
  ])('refuses %s and keeps the stored rules', async (_, input) => {
    const { controller, repository } = await ready();
    await expect(controller.configure(input)).rejects.toBeInstanceOf(RecordValidationError);
    expect(repository.writes).toEqual([]);
  });

  it.each([
    ['in live mode', { mode: 'live' }, LIVE_SETTINGS_MESSAGE],
    ['by a supervisor', { actor: SUPERVISOR }, SETTINGS_ADMIN_MESSAGE],
    ['by a supervisor in live mode', { mode: 'live', actor: SUPERVISOR }, LIVE_SETTINGS_MESSAGE],
  ])('is refused %s', async (_, overrides, message) => {
    const { controller, repository } = await ready(overrides);
    await expect(controller.configure({ allowOutOfStock: true })).rejects.toThrow(message);
    expect(repository.writes).toEqual([]);
  });
});

describe('confirmOnboarding', () => {
  it('keeps steps per user and branch, each once', async () => {
    const { controller, repository, stored } = await ready();
    expect(await controller.confirmOnboarding('business')).toEqual(['business']);
    expect(await controller.confirmOnboarding('payments')).toEqual(['business', 'payments']);
    const writes = repository.writes.length;
    expect(await controller.confirmOnboarding('business')).toEqual(['business', 'payments']);
    expect(repository.writes).toHaveLength(writes);

    await controller.setActor({ id: 'u-other', name: 'Otra', role: 'admin' });
    await controller.confirmOnboarding('operations');
    expect(stored().onboarding).toEqual({ 'b1:u-admin': ['business', 'payments'], 'b1:u-other': ['operations'] });
  });

  it('treats "__proto__" as an ordinary user id and keeps a stored "__proto__" entry', async () => {
    const onboarding = JSON.parse('{"__proto__": ["business"], "b1:u-admin": ["payments"]}') as unknown;
    const { controller, stored } = await ready({ actor: { id: '__proto__', name: 'Raro', role: 'admin' }, onboarding });
    expect(await controller.confirmOnboarding('operations')).toEqual(['operations']);
    const saved = stored().onboarding;
    expect(Object.keys(saved).sort()).toEqual(['__proto__', 'b1:__proto__', 'b1:u-admin']);
    expect(Object.getPrototypeOf(saved)).toBe(Object.prototype);
    expect(onboardingSteps(saved, '__proto__')).toEqual(['business']);
    expect(onboardingSteps(saved, 'b1:__proto__')).toEqual(['operations']);
  });

  it('reads only own entries', () => {
    expect(onboardingSteps({}, 'constructor')).toEqual([]);
    expect(onboardingSteps({}, '__proto__')).toEqual([]);
  });

  it('keys the steps by the current order branch', async () => {
    const { controller, stored } = await ready({
      currentOrder: { ...order(), scope: { branchId: '__proto__', branchName: 'Norte', registerId: 'r2', registerName: 'Caja 2' } },
    });
    await controller.confirmOnboarding('business');
    expect(Object.keys(stored().onboarding)).toEqual(['__proto__:u-admin']);
  });

  it('is for administrators, and only the three steps', async () => {
    const { controller, repository } = await ready({ actor: SUPERVISOR });
    await expect(controller.confirmOnboarding('business')).rejects.toThrow(ONBOARDING_ADMIN_MESSAGE);
    await expect(controller.confirmOnboarding('taxes')).rejects.toBeInstanceOf(RecordValidationError);
    expect(repository.writes).toEqual([]);
  });
});
