import { z } from 'zod';
import { documentIdSchema as terminalDocumentIdSchema, uuidSchema, workspaceSettingsSchema } from '../domain';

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

/** Whether the paired terminal may sell: an active device of this branch and register, with none of the register's extras. */
function isUsableTerminal(value: z.output<typeof contextFieldsSchema>): boolean {
  const { context, device, settings } = value;
  const [register, ...others] = value.registers;
  return (
    register !== undefined &&
    others.length === 0 &&
    device.status === 'active' &&
    !device.revokedAt &&
    context.branch.documentId === device.branchDocumentId &&
    String(context.user.id) === String(device.authorizedByActorId) &&
    register.documentId === value.registerId &&
    register.documentId === device.registerDocumentId &&
    register.branchDocumentId === device.branchDocumentId &&
    register.active &&
    context.hasPOSAccess &&
    context.activeModules.includes('pos') &&
    context.canSwitchBranch !== true &&
    !settings.allowOutOfStock &&
    !settings.discounts.enabled &&
    !settings.payments.transfer &&
    !settings.payments.credit &&
    !settings.payments.cod
  );
}

/** What the service tells a paired terminal about itself. */
export const orvixDeviceContextSchema = contextFieldsSchema.refine(isUsableTerminal, INVALID_DEVICE_CONTEXT_MESSAGE);
export type OrvixDeviceContext = z.output<typeof orvixDeviceContextSchema>;
