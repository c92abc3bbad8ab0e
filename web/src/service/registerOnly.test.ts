// The terminal never asks the native side for what only the register may do: no call the command gate
// would refuse is made there.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { COMMAND_NOT_AVAILABLE_TEXT } from '../shell';
import { installFakeShell, type FakeShell } from '../shell/testing';
import { AccountSessionStore } from './accountSessionStore';
import { ServiceClient } from './serviceClient';
import { paymentAttachmentUploadTransport, productImageUploadTransport, supportAttachmentUploadTransport } from './uploads';

const REGISTER_COMMANDS = [
  'load_account_session',
  'save_account_session',
  'clear_account_session',
  'quolvane_upload_product_image',
  'quolvane_upload_payment_attachment',
  'quolvane_upload_support_attachment',
];
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0]);

describe('on the terminal', () => {
  let shell: FakeShell;

  beforeEach(() => {
    shell = installFakeShell((command) => {
      throw REGISTER_COMMANDS.includes(command) ? COMMAND_NOT_AVAILABLE_TEXT : `unexpected ${command}`;
    });
  });
  afterEach(() => shell.remove());

  it('the account session, the uploads and the session flows call no register command', async () => {
    expect(await AccountSessionStore.load()).toBeNull();
    await AccountSessionStore.save({ version: 1, refreshToken: 'r', deviceId: 'd', destination: null });
    await AccountSessionStore.clear();

    const file = (type: string) => new File([PNG], 'foto.png', { type });
    for (const send of [productImageUploadTransport, paymentAttachmentUploadTransport, supportAttachmentUploadTransport]) {
      await expect(send({ file: file('image/png'), headers: {} })).rejects.toThrow(COMMAND_NOT_AVAILABLE_TEXT);
    }

    const client = new ServiceClient({ transport: () => Promise.reject(new Error('no service here')) });
    expect(await client.restoreSession()).toBe(false);
    client.disconnect();
    await client.logout();

    expect(shell.calls).toEqual([]);
  });
});
