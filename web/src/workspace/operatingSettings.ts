import {
  actorSchema,
  DomainError,
  onboardingStepSchema,
  parseRecord,
  workspaceSettingsSchema,
  type Actor,
  type WorkspaceSettings,
  type WorkspaceSnapshot,
} from '../domain';
import { appendAudit, systemClock, type CatalogClock } from './catalogAudit';
import type { WorkspaceTransactions } from './transaction';

export const SESSION_ACTOR_MESSAGE = 'El operador se obtiene de la sesión autenticada';
export const LIVE_SETTINGS_MESSAGE = 'Actualiza las reglas reales en Conexión con Quolvane';
export const SETTINGS_ADMIN_MESSAGE = 'Solo un administrador puede cambiar las reglas de operación';
export const ONBOARDING_ADMIN_MESSAGE = 'Un administrador debe confirmar la configuración';
export const LOCAL_SETTINGS_DETAIL = 'Configuración local';

export type OnboardingStep = WorkspaceSnapshot['onboarding'][string][number];

function sameActor(a: Actor, b: Actor): boolean {
  return a.id === b.id && a.name === b.name && a.role === b.role;
}

/** `Workspace.setActor`: a local operator change, recorded by the operator who hands over. */
export async function setActor(workspace: WorkspaceTransactions, input: unknown, clock: CatalogClock = systemClock): Promise<void> {
  const actor = parseRecord(actorSchema, input);
  return workspace.transact((draft) => {
    if (draft.mode === 'live') throw new DomainError(SESSION_ACTOR_MESSAGE);
    if (sameActor(draft.actor, actor)) return { next: draft, value: undefined };
    const next: WorkspaceSnapshot = {
      ...draft,
      actor,
      audit: appendAudit(draft, clock, 'actor_changed', actor.id, `${actor.name} (${actor.role})`),
    };
    return { next, value: undefined };
  });
}

/** `Workspace.configure`: the whole settings record, checked and completed with defaults before it is queued. */
export async function configure(workspace: WorkspaceTransactions, input: unknown, clock: CatalogClock = systemClock): Promise<WorkspaceSettings> {
  const settings = parseRecord(workspaceSettingsSchema, input);
  return workspace.transact((draft) => {
    if (draft.mode === 'live') throw new DomainError(LIVE_SETTINGS_MESSAGE);
    if (draft.actor.role !== 'admin') throw new DomainError(SETTINGS_ADMIN_MESSAGE);
    const next: WorkspaceSnapshot = {
      ...draft,
      settings,
      audit: appendAudit(draft, clock, 'settings_saved', draft.currentOrder.scope.branchId, LOCAL_SETTINGS_DETAIL),
    };
    return { next, value: settings };
  });
}

/** The key of a user's set-up steps in one branch. */
export function onboardingKey(branchId: string, actorId: string): string {
  return `${branchId}:${actorId}`;
}

/** The confirmed steps under a key; keys come from outside, so only own entries count. */
export function onboardingSteps(onboarding: WorkspaceSnapshot['onboarding'], key: string): readonly OnboardingStep[] {
  return (Object.hasOwn(onboarding, key) ? onboarding[key] : undefined) ?? [];
}

function withEntry(
  onboarding: WorkspaceSnapshot['onboarding'],
  key: string,
  steps: OnboardingStep[],
): WorkspaceSnapshot['onboarding'] {
  const copy: WorkspaceSnapshot['onboarding'] = {};
  // Defined, never assigned, so that a key like "__proto__" stays an ordinary entry.
  for (const [entryKey, entry] of Object.entries(onboarding)) {
    Object.defineProperty(copy, entryKey, { value: entry, enumerable: true, writable: true, configurable: true });
  }
  Object.defineProperty(copy, key, { value: steps, enumerable: true, writable: true, configurable: true });
  return copy;
}

/** `Workspace.confirmOnboarding`: adds the step once for the operator in the current order's branch. */
export async function confirmOnboarding(workspace: WorkspaceTransactions, input: unknown): Promise<readonly OnboardingStep[]> {
  const step = parseRecord(onboardingStepSchema, input);
  return workspace.transact((draft) => {
    if (draft.actor.role !== 'admin') throw new DomainError(ONBOARDING_ADMIN_MESSAGE);
    const key = onboardingKey(draft.currentOrder.scope.branchId, draft.actor.id);
    const steps = onboardingSteps(draft.onboarding, key);
    if (steps.includes(step)) return { next: draft, value: steps };
    const updated = [...steps, step];
    return { next: { ...draft, onboarding: withEntry(draft.onboarding, key, updated) }, value: updated };
  });
}
