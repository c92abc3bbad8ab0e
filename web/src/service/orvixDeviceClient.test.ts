import { describe, expect, it, vi } from 'vitest';
import {
  CHECK_PAIRING_MESSAGE,
  NATIVE_APP_REQUIRED_MESSAGE,
  type NativeCommands,
  OrvixDeviceClient,
  UNREADABLE_REPLY_MESSAGE,
  UNVERIFIED_DEVICE_MESSAGE,
} from './orvixDeviceClient';
import { INVALID_DEVICE_CONTEXT_MESSAGE } from './deviceContext';
import { createPairingCode, PAIRING_ALPHABET } from './pairingCode';
import { deviceContext } from './testing';

function nativeAnswering(answer: (command: string, args?: Record<string, unknown>) => unknown, native = true) {
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => answer(command, args));
  const commands: NativeCommands = { invoke, isNativeApp: () => native };
  return { client: new OrvixDeviceClient(commands), invoke };
}

const reply = (status: number, body: unknown) => ({ status, body: typeof body === 'string' ? body : JSON.stringify(body) });

describe('OrvixDeviceClient', () => {
  it('needs the native application for every operation', async () => {
    const { client, invoke } = nativeAnswering(() => reply(200, {}), false);
    await expect(client.status()).rejects.toThrow(NATIVE_APP_REQUIRED_MESSAGE);
    await expect(client.activate('0123456789AB', 'Caja')).rejects.toThrow(NATIVE_APP_REQUIRED_MESSAGE);
    await expect(client.context()).rejects.toThrow(NATIVE_APP_REQUIRED_MESSAGE);
    await expect(client.request({ path: '/api/mobile/x', method: 'GET' }, 'orvix-1')).rejects.toThrow(
      NATIVE_APP_REQUIRED_MESSAGE,
    );
    expect(invoke).not.toHaveBeenCalled();
  });

  it('passes the status through and native failures as their bare text', async () => {
    const status = { configured: true, installationId: '8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3' };
    expect(await nativeAnswering(() => status).client.status()).toEqual(status);
    const failing = nativeAnswering(() => {
      throw 'Vincula este Orvix desde Zelto.';
    });
    await expect(failing.client.context()).rejects.toBe('Vincula este Orvix desde Zelto.');
  });

  it('judges the activation reply', async () => {
    const cases: [ReturnType<typeof reply>, string | undefined][] = [
      [reply(200, { data: {} }), undefined],
      [reply(204, ''), undefined],
      [reply(404, { error: 'El código de vinculación no es válido o ya expiró.' }), 'El código de vinculación no es válido o ya expiró.'],
      [reply(409, { error: 'x'.repeat(400) }), 'x'.repeat(300)],
      [reply(500, { error: 42 }), UNVERIFIED_DEVICE_MESSAGE],
      [reply(502, '<html>gateway</html>'), UNREADABLE_REPLY_MESSAGE],
      [reply(401, ''), UNVERIFIED_DEVICE_MESSAGE],
      [reply(403, ''), UNVERIFIED_DEVICE_MESSAGE],
      [reply(500, ''), UNVERIFIED_DEVICE_MESSAGE],
    ];
    for (const [answer, error] of cases) {
      const { client, invoke } = nativeAnswering(() => answer);
      const activation = client.activate('0123456789AB', '  Caja 1 ');
      if (error === undefined) await expect(activation).resolves.toBeUndefined();
      else await expect(activation).rejects.toThrow(error);
      expect(invoke).toHaveBeenCalledWith('orvix_device_activate', { code: '0123456789AB', name: '  Caja 1 ' });
    }
    // The service's text is cut at 300 characters exactly, none of them split.
    for (const [text, cut] of [
      ['x'.repeat(400), 'x'.repeat(300)],
      ['🍩'.repeat(400), '🍩'.repeat(300)],
    ]) {
      const { client } = nativeAnswering(() => reply(409, { error: text }));
      await expect(client.activate('0123456789AB', 'Caja 1')).rejects.toHaveProperty('message', cut);
    }
  });

  it('validates the context', async () => {
    const valid = await nativeAnswering(() => reply(200, deviceContext())).client.context();
    expect(valid.device.documentId).toBe('orvix-1');
    // Settings missing from the reply take their defaults; the closed record drops unknown members.
    expect(valid.settings.currency).toBe('MXN');

    const broken: [string, (context: Record<string, any>) => void][] = [
      ['can switch branch', (c) => (c.context.canSwitchBranch = true)],
      ['second register', (c) => c.registers.push({ ...c.registers[0], documentId: 'register-2' })],
      ['transfers enabled', (c) => (c.settings.payments.transfer = true)],
      ['credit left at its default', (c) => delete c.settings.payments.credit],
      ['revoked', (c) => (c.device.revokedAt = '2026-01-11T00:00:00.000Z')],
      ['another user', (c) => (c.context.user.id = 8)],
      ['another branch', (c) => (c.context.branch.documentId = 'branch-norte')],
      ['inactive register', (c) => (c.registers[0].active = false)],
      ['no pos module', (c) => (c.context.activeModules = ['crm'])],
    ];
    for (const [label, breakIt] of broken) {
      const context = deviceContext();
      breakIt(context);
      const { client } = nativeAnswering(() => reply(200, context));
      await expect(client.context(), label).rejects.toThrow(INVALID_DEVICE_CONTEXT_MESSAGE);
    }
    const missing = deviceContext();
    delete missing.device;
    await expect(nativeAnswering(() => reply(200, missing)).client.context()).rejects.toThrow();
    await expect(nativeAnswering(() => reply(401, { error: 'Este Orvix no está vinculado.' })).client.context()).rejects.toThrow(
      'Este Orvix no está vinculado.',
    );
    // A refusal without a body still refuses the context, never as an unreadable reply.
    for (const status of [401, 403, 500]) {
      await expect(nativeAnswering(() => reply(status, '')).client.context()).rejects.toThrow(UNVERIFIED_DEVICE_MESSAGE);
    }
  });

  it('sends device requests without judging the status', async () => {
    const { client, invoke } = nativeAnswering(() => reply(401, { error: 'no' }));
    expect(await client.request({ path: '/api/mobile/pos/products', method: 'GET' }, 'orvix-1')).toEqual({
      status: 401,
      body: { error: 'no' },
    });
    expect(invoke).toHaveBeenLastCalledWith('orvix_device_request', {
      request: { deviceDocumentId: 'orvix-1', path: '/api/mobile/pos/products', method: 'GET' },
    });

    await client.request({ path: '/api/mobile/pos/orders/o1', method: 'PUT', body: { order_status: 'canceled' } }, 'orvix-1');
    expect(invoke).toHaveBeenLastCalledWith('orvix_device_request', {
      request: {
        deviceDocumentId: 'orvix-1',
        path: '/api/mobile/pos/orders/o1',
        method: 'PUT',
        body: { order_status: 'canceled' },
      },
    });
  });

  it('refuses a malformed device id before calling and reads replies', async () => {
    const { client, invoke } = nativeAnswering(() => reply(204, ''));
    for (const id of ['', 'a.b', 'x'.repeat(129)]) {
      await expect(client.request({ path: '/api/mobile/x', method: 'GET' }, id)).rejects.toThrow(CHECK_PAIRING_MESSAGE);
    }
    expect(invoke).not.toHaveBeenCalled();
    // An empty body reads as an empty object whatever the status, so the caller still judges the status.
    for (const status of [204, 401, 403, 500, 503]) {
      const empty = nativeAnswering(() => reply(status, ''));
      expect(await empty.client.request({ path: '/api/mobile/x', method: 'POST' }, 'orvix-1')).toEqual({ status, body: {} });
    }
    const unparsable = nativeAnswering(() => reply(200, '<html>'));
    await expect(unparsable.client.request({ path: '/api/mobile/x', method: 'GET' }, 'orvix-1')).rejects.toThrow(
      UNREADABLE_REPLY_MESSAGE,
    );
  });
});

describe('createPairingCode', () => {
  it('yields twelve characters of the alphabet and a UUID', () => {
    for (let i = 0; i < 200; i += 1) {
      const { code, commandId } = createPairingCode();
      expect(code).toMatch(/^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{12}$/);
      expect(commandId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
  });

  it('maps each byte by its low five bits', () => {
    const spy = vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      (array as Uint8Array).set([0, 31, 32, 255, 18, 50, 1, 2, 3, 4, 5, 6]);
      return array;
    });
    expect(createPairingCode().code).toBe('0Z0ZJJ123456');
    expect(PAIRING_ALPHABET[18]).toBe('J');
    spy.mockRestore();
  });
});
