// Settings sections, onboarding, discount approvals, branding and the real-time channel.
import { z } from 'zod';
import { parseRecord } from '../../domain';
import { ServiceEndpoints, servicePathWithId, servicePathWithQuery } from '../endpoints';
import {
  CONFIGURATION_SECTIONS,
  anyObjectSchema,
  configurationSectionSchema,
  discountPolicySchema,
  itemEnvelope,
  listEnvelope,
  onboardingProgressSchema,
  orderLineRequestSchema,
  serviceDiscountApprovalSchema,
} from '../records';
import type { OperationKind } from '../../shell';
import { POS_API, type ServiceCallClient } from './common';

const CONFIGURATION_PATH = `${POS_API}/configuration`;
/** The branch value that reads or writes a section for every branch. */
const ALL_BRANCHES = 'all';
export const DEFAULT_APPROVALS_SCOPE = 'mine';

const approvalPath = (id: string, suffix: string) => servicePathWithId(ServiceEndpoints.approvals, id, suffix);

const configurationPath = (section: unknown, allBranches: boolean) =>
  servicePathWithQuery(`${CONFIGURATION_PATH}/${parseRecord(z.enum(CONFIGURATION_SECTIONS), section)}`, {
    branch: allBranches ? ALL_BRANCHES : undefined,
  });

export const onboardingUpdateSchema = z.object({ action: z.string().min(1), step: z.string().min(1).optional() });

/** The lines of an approval request: prepared lines without their product document id. */
export const approvalRequestSchema = z.object({ lines: z.array(orderLineRequestSchema).min(1), reason: z.string() });

export const approvalOutcomeSchema = z.looseObject({
  approval: serviceDiscountApprovalSchema.nullable(),
  policy: discountPolicySchema,
  outcome: z.string(),
});
export type ApprovalOutcome = z.output<typeof approvalOutcomeSchema>;

const realtimeAuthorizationSchema = z.object({ socket_id: z.string().min(1), channel_name: z.string().min(1) });

export async function configuration(client: ServiceCallClient, section: string, allBranches = false) {
  return client.request(configurationPath(section, allBranches), configurationSectionSchema);
}

export async function saveConfiguration(client: ServiceCallClient, section: string, values: unknown, allBranches = false) {
  const path = configurationPath(section, allBranches);
  return client.request(path, configurationSectionSchema, 'PUT', parseRecord(anyObjectSchema, values));
}

export async function onboarding(client: ServiceCallClient) {
  return client.request(ServiceEndpoints.onboarding, onboardingProgressSchema);
}

export async function updateOnboarding(client: ServiceCallClient, action: string, step?: string) {
  const body = parseRecord(onboardingUpdateSchema, { action, step });
  return client.request(ServiceEndpoints.onboarding, onboardingProgressSchema, 'PATCH', body);
}

export async function policy(client: ServiceCallClient) {
  return client.request(ServiceEndpoints.policy, itemEnvelope(discountPolicySchema));
}

export async function savePolicy(client: ServiceCallClient, discountPolicy: unknown) {
  const body = parseRecord(discountPolicySchema, discountPolicy);
  return client.request(ServiceEndpoints.policy, itemEnvelope(discountPolicySchema), 'PUT', body);
}

export async function approvals(client: ServiceCallClient, scope = DEFAULT_APPROVALS_SCOPE) {
  const path = servicePathWithQuery(ServiceEndpoints.approvals, { scope: parseRecord(z.string().min(1), scope) });
  return client.request(path, listEnvelope(serviceDiscountApprovalSchema));
}

export async function requestApproval(client: ServiceCallClient, lines: unknown, reason: string) {
  const body = parseRecord(approvalRequestSchema, { lines, reason });
  return client.request(ServiceEndpoints.approvals, approvalOutcomeSchema, 'POST', body);
}

export async function decideApproval(client: ServiceCallClient, id: string, approve: boolean, comment = '') {
  const body = { decision: approve ? 'approved' : 'rejected', comment: parseRecord(z.string(), comment) };
  return client.request(approvalPath(id, 'decision'), itemEnvelope(serviceDiscountApprovalSchema), 'POST', body);
}

export async function cancelApproval(client: ServiceCallClient, id: string) {
  return client.request(approvalPath(id, 'cancel'), itemEnvelope(serviceDiscountApprovalSchema), 'POST');
}

export async function branding(client: ServiceCallClient, kind?: OperationKind) {
  return client.request(ServiceEndpoints.branding, anyObjectSchema, 'GET', undefined, false, kind);
}

export async function realtimeConfiguration(client: ServiceCallClient) {
  return client.request(ServiceEndpoints.realtimeConfig, anyObjectSchema);
}

/** Signs the real-time channel subscription of a socket; a read, though sent by POST. */
export async function authorizeRealtime(client: ServiceCallClient, socketId: string, channel: string) {
  const body = parseRecord(realtimeAuthorizationSchema, { socket_id: socketId, channel_name: channel });
  return client.request(ServiceEndpoints.realtimeAuth, anyObjectSchema, 'POST', body, true);
}
