import { describe, expect, it } from 'vitest';
import { INVALID_DEVICE_CONTEXT_MESSAGE, type UnusableTerminalReason, orvixDeviceContextSchema, unusableTerminalReason } from './deviceContext';
import { deviceContext } from './testing';

type Context = Record<string, any>;

/** The reason for a reply changed by `breakIt`, read from the checked record as the page holds it. */
function reasonOf(breakIt: (context: Context) => void): UnusableTerminalReason | null {
  const parsed = structuredClone(orvixDeviceContextSchema.parse(deviceContext()));
  breakIt(parsed as Context);
  return unusableTerminalReason(parsed);
}

describe('unusableTerminalReason', () => {
  it('finds no reason in a terminal that may sell', () => {
    expect(reasonOf(() => {})).toBeNull();
  });

  it.each<[UnusableTerminalReason, (context: Context) => void]>([
    ['noRegister', (c) => (c.registers = [])],
    ['severalRegisters', (c) => c.registers.push({ ...c.registers[0], documentId: 'register-2' })],
    ['deviceNotActive', (c) => (c.device.status = 'revoked')],
    ['deviceRevoked', (c) => (c.device.revokedAt = '2026-01-11T00:00:00.000Z')],
    ['deviceOfAnotherBranch', (c) => (c.context.branch.documentId = 'branch-norte')],
    ['deviceOfAnotherUser', (c) => (c.context.user.id = 8)],
    ['registerNotChosen', (c) => (c.registerId = 'register-2')],
    ['registerNotTheDevices', (c) => (c.device.registerDocumentId = 'register-2')],
    ['registerOfAnotherBranch', (c) => (c.registers[0].branchDocumentId = 'branch-norte')],
    ['registerInactive', (c) => (c.registers[0].active = false)],
    ['noPosAccess', (c) => (c.context.hasPOSAccess = false)],
    ['noPosModule', (c) => (c.context.activeModules = ['crm'])],
    ['branchSwitching', (c) => (c.context.canSwitchBranch = true)],
    ['outOfStockSales', (c) => (c.settings.allowOutOfStock = true)],
    ['discounts', (c) => (c.settings.discounts.enabled = true)],
    ['transferPayments', (c) => (c.settings.payments.transfer = true)],
    ['creditPayments', (c) => (c.settings.payments.credit = true)],
    ['cashOnDelivery', (c) => (c.settings.payments.cod = true)],
  ])('%s', (reason, breakIt) => {
    expect(reasonOf(breakIt)).toBe(reason);
    // Whatever the reason, the user reads the one pairing message.
    const reply = deviceContext();
    breakIt(reply);
    const result = orvixDeviceContextSchema.safeParse(reply);
    expect(result.error?.issues.map((issue) => issue.message)).toEqual([INVALID_DEVICE_CONTEXT_MESSAGE]);
  });

  it('gives the first failing check when several fail', () => {
    expect(
      reasonOf((c) => {
        c.settings.payments.cod = true;
        c.device.revokedAt = '2026-01-11T00:00:00.000Z';
        c.registers[0].active = false;
      }),
    ).toBe('deviceRevoked');
  });
});
