// Helpers shared by this module's tests.

/** The paired terminal's context as the service sends it, one that may sell. */
export function deviceContext(): Record<string, any> {
  const device = {
    documentId: 'orvix-1',
    installationId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3',
    name: 'Caja 1',
    branchDocumentId: 'branch-centro',
    registerDocumentId: 'register-1',
    authorizedByActorId: '7',
    createdAt: '2026-01-10T12:00:00.000Z',
    lastSeenAt: null,
    revokedAt: null,
    status: 'active',
  };
  return {
    context: {
      user: { id: 7, name: 'Ana', role: 'supervisor' },
      tenant: { documentId: 'tenant-1', tenantId: 'tenant-1', name: 'Café del Norte' },
      branch: { documentId: 'branch-centro', name: 'Centro' },
      activeModules: ['pos'],
      hasPOSAccess: true,
      canSwitchBranch: false,
    },
    registers: [{ documentId: 'register-1', name: 'Caja 1', code: 'C1', active: true, branchDocumentId: 'branch-centro' }],
    registerId: 'register-1',
    settings: {
      allowOutOfStock: false,
      discounts: { enabled: false },
      payments: { transfer: false, credit: false, cod: false },
    },
    device,
    hasOpenRegisterSession: true,
    terminalReady: true,
  };
}

export { forgetPageDeviceId } from './pageDeviceId';
