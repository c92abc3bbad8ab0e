import { z } from 'zod';
import { workspaceSettingsSchema } from '../domain/settings';
import { documentIdSchema as terminalDocumentIdSchema, uuidSchema } from '../domain/values';

export const INVALID_DEVICE_CONTEXT_MESSAGE = 'El equipo no tiene una vinculación válida de Orvix.';

/** A document id of the service: trimmed, 1 to 200 characters. */
export const serviceDocumentIdSchema = z.string().trim().min(1).max(200);

export const branchRefSchema = z.looseObject({
  documentId: serviceDocumentIdSchema,
  name: z.string(),
  tenantDocumentId: z.string().optional(),
  tenantId: z.string().optional(),
});

export const tenantWorkspaceSchema = z.looseObject({
  tenantId: serviceDocumentIdSchema,
  tenantDocumentId: serviceDocumentIdSchema,
  tenantName: z.string(),
  role: z.string(),
  primaryBranchDocumentId: z.string(),
  primaryBranchName: z.string(),
  isActive: z.boolean(),
});

export const sessionContextSchema = z.looseObject({
  user: z.looseObject({
    // The service sends numeric user ids too; they are compared as text.
    id: z.union([serviceDocumentIdSchema, z.number()]),
    name: z.string().nullable().optional(),
    email: z.string().nullable().optional(),
    role: z.string(),
    isSuperAdmin: z.boolean().optional(),
  }),
  tenant: z.looseObject({
    documentId: serviceDocumentIdSchema,
    tenantId: serviceDocumentIdSchema,
    name: z.string(),
    currencyCode: z.string().nullable().optional(),
    timezone: z.string().nullable().optional(),
    locale: z.string().nullable().optional(),
  }),
  branch: branchRefSchema,
  activeModules: z.array(z.string()),
  hasPOSAccess: z.boolean(),
  workspaces: z.array(tenantWorkspaceSchema).optional(),
  branchOptions: z.array(branchRefSchema).optional(),
  canSwitchBranch: z.boolean().optional(),
});
export type SessionContext = z.output<typeof sessionContextSchema>;

export const registerRecordSchema = z.looseObject({
  documentId: serviceDocumentIdSchema,
  name: z.string(),
  code: z.string(),
  active: z.boolean(),
  branchDocumentId: serviceDocumentIdSchema,
});
export type RegisterRecord = z.output<typeof registerRecordSchema>;

export const orvixDeviceRecordSchema = z.object({
  documentId: terminalDocumentIdSchema,
  installationId: uuidSchema,
  name: z.string().min(1).max(80),
  branchDocumentId: terminalDocumentIdSchema,
  registerDocumentId: terminalDocumentIdSchema,
  authorizedByActorId: z.union([z.string(), z.number()]),
  createdAt: z.string(),
  lastSeenAt: z.string().nullable(),
  revokedAt: z.string().nullable(),
  status: z.enum(['active', 'revoked']),
});
export type OrvixDeviceRecord = z.output<typeof orvixDeviceRecordSchema>;

export const orvixDevicesStatusSchema = z.object({
  data: z.object({ devices: z.array(orvixDeviceRecordSchema) }),
});

const contextFieldsSchema = z.object({
  context: sessionContextSchema,
  registers: z.array(registerRecordSchema),
  registerId: terminalDocumentIdSchema,
  settings: workspaceSettingsSchema,
  device: orvixDeviceRecordSchema,
  hasOpenRegisterSession: z.boolean(),
  terminalReady: z.boolean(),
});

export type OrvixDeviceContextFields = z.output<typeof contextFieldsSchema>;

const onlyRegister = (value: OrvixDeviceContextFields): RegisterRecord | undefined => value.registers[0];

/**
 * What a paired terminal must be to sell, in the order it is checked: an active device of this branch and
 * register, authorised by this user, with none of the register's extras.
 */
const TERMINAL_CHECKS = [
  { reason: 'noRegister', passes: (value) => value.registers.length > 0 },
  { reason: 'severalRegisters', passes: (value) => value.registers.length <= 1 },
  { reason: 'deviceNotActive', passes: (value) => value.device.status === 'active' },
  { reason: 'deviceRevoked', passes: (value) => !value.device.revokedAt },
  { reason: 'deviceOfAnotherBranch', passes: (value) => value.context.branch.documentId === value.device.branchDocumentId },
  { reason: 'deviceOfAnotherUser', passes: (value) => String(value.context.user.id) === String(value.device.authorizedByActorId) },
  { reason: 'registerNotChosen', passes: (value) => onlyRegister(value)?.documentId === value.registerId },
  { reason: 'registerNotTheDevices', passes: (value) => onlyRegister(value)?.documentId === value.device.registerDocumentId },
  { reason: 'registerOfAnotherBranch', passes: (value) => onlyRegister(value)?.branchDocumentId === value.device.branchDocumentId },
  { reason: 'registerInactive', passes: (value) => onlyRegister(value)?.active === true },
  { reason: 'noPosAccess', passes: (value) => value.context.hasPOSAccess },
  { reason: 'noPosModule', passes: (value) => value.context.activeModules.includes('pos') },
  { reason: 'branchSwitching', passes: (value) => value.context.canSwitchBranch !== true },
  { reason: 'outOfStockSales', passes: (value) => !value.settings.allowOutOfStock },
  { reason: 'discounts', passes: (value) => !value.settings.discounts.enabled },
  { reason: 'transferPayments', passes: (value) => !value.settings.payments.transfer },
  { reason: 'creditPayments', passes: (value) => !value.settings.payments.credit },
  { reason: 'cashOnDelivery', passes: (value) => !value.settings.payments.cod },
] as const satisfies readonly { reason: string; passes: (value: OrvixDeviceContextFields) => boolean }[];

/** Why a paired terminal may not sell. */
export type UnusableTerminalReason = (typeof TERMINAL_CHECKS)[number]['reason'];

/** The first check the terminal fails, or null when it may sell. */
export function unusableTerminalReason(value: OrvixDeviceContextFields): UnusableTerminalReason | null {
  return TERMINAL_CHECKS.find((check) => !check.passes(value))?.reason ?? null;
}

const isUsableTerminal = (value: OrvixDeviceContextFields): boolean => unusableTerminalReason(value) === null;

/** What the service tells a paired terminal about itself. */
export const orvixDeviceContextSchema = contextFieldsSchema.refine(isUsableTerminal, INVALID_DEVICE_CONTEXT_MESSAGE);
export type OrvixDeviceContext = z.output<typeof orvixDeviceContextSchema>;
