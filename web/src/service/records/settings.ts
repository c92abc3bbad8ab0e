import { z } from 'zod';
import { basisPointsSchema } from '../../domain';
import { serviceDocumentIdSchema } from '../deviceContext';
import { anyObjectSchema, onceValid, wholeAmountSchema } from './envelopes';

export const INCONSISTENT_ONBOARDING_MESSAGE = 'El progreso recibido no es consistente.';

export const CONFIGURATION_SECTIONS = ['card-provider', 'transfers', 'cash', 'discounts', 'quotes', 'preferences'] as const;
export type ConfigurationSectionName = (typeof CONFIGURATION_SECTIONS)[number];

export const configurationSectionSchema = z.looseObject({
  title: z.string(),
  description: z.string(),
  scope: z.string(),
  branchDocumentId: z.string().nullable(),
  fields: z.array(
    z.looseObject({
      key: serviceDocumentIdSchema,
      title: z.string(),
      kind: z.string(),
      hint: z.string().nullable().optional(),
      minimum: z.number().optional(),
      maximum: z.number().optional(),
      options: z.array(z.object({ value: z.string(), label: z.string() })).optional(),
    }),
  ),
  values: anyObjectSchema,
});
export type ConfigurationSection = z.output<typeof configurationSectionSchema>;

const onboardingStepSchema = z.enum(['pending', 'reviewed']);

export const onboardingProgressSchema = z
  .looseObject({
    version: z.literal(1),
    tenantDocumentId: serviceDocumentIdSchema,
    branchDocumentId: serviceDocumentIdSchema,
    introSeen: z.boolean(),
    canManage: z.boolean(),
    completed: z.boolean(),
    steps: z.object({ business: onboardingStepSchema, payments: onboardingStepSchema, operations: onboardingStepSchema }),
  })
  .refine(
    (progress) => progress.completed === Object.values(progress.steps).every((step) => step === 'reviewed'),
    { message: INCONSISTENT_ONBOARDING_MESSAGE, path: ['completed'], when: onceValid('completed', 'steps') },
  );
export type OnboardingProgress = z.output<typeof onboardingProgressSchema>;

export const discountPolicySchema = z.looseObject({
  enabled: z.boolean(),
  requireReason: z.boolean(),
  requestExpiresMinutes: z.int().min(1),
  maxDiscountBasisPoints: basisPointsSchema,
});
export type DiscountPolicy = z.output<typeof discountPolicySchema>;

export const serviceDiscountApprovalSchema = z.looseObject({
  documentId: serviceDocumentIdSchema,
  status: z.string(),
  grossCents: wholeAmountSchema,
  discountCents: wholeAmountSchema,
  discountBasisPoints: z.int(),
  expiresAt: z.string(),
});
export type ServiceDiscountApproval = z.output<typeof serviceDiscountApprovalSchema>;
