import { describe, expect, it, vi } from 'vitest';
import { APPLICATION_VERSION, askedOperations, createOperationGuard, type OperationKind } from '../shell';
import { ServiceEndpoints } from './endpoints';
import { OrvixDeviceClient } from './orvixDeviceClient';
import { orvixDeviceTransport } from './orvixDeviceTransport';
import {
  CHECK_DEVICE_PAIRING_MESSAGE,
  DEVICES_REGISTER_REQUIRED_MESSAGE,
  MANAGE_DEVICES_FROM_REGISTER_MESSAGE,
  MFA_CHALLENGE_MISSING_MESSAGE,
  OPERATIONS_DISABLED_MESSAGE,
  ORVIX_RESPONSE_MISMATCH_MESSAGE,
  PAIRING_CHANGED_MESSAGE,
  PAIR_DEVICES_FROM_REGISTER_MESSAGE,
  REVOKE_REGISTER_REQUIRED_MESSAGE,
  SCOPE_CHANGED_MESSAGE,
  ServiceClient,
} from './serviceClient';
import { SCREEN_WAIT } from '../testWaits';
import { MemoryScopedStorage, ScriptedTransport, deviceContext, failure, pairedClient, registerClient } from './testing';

import type { ServiceRequest, ServiceResponse } from './transport';
import { z } from 'zod';

const anything = z.looseObject({});
const PRODUCTS = `GET ${ServiceEndpoints.products}`;
const REGISTER = 'register-1';
const UUID = '3b241101-e2bb-4255-8caf-4136c566a962';

describe('the session of a paired terminal', () => {
  it('takes the context as a connected session that may write, with the installation as device id', () => {
    const { client } = pairedClient();
    const state = client.store.getState();
    expect(state).toMatchObject({
      status: 'connected',
      registerId: REGISTER,
      mutationsEnabled: true,
      pending: 0,
      error: null,
      scope: { tenantId: 'tenant-1', tenantDocumentId: 'tenant-1', branchId: 'branch-centro', branchName: 'Centro', registerId: REGISTER },
    });
    expect(client.isOrvixDevice).toBe(true);
    expect(client.deviceId).toBe(deviceContext().device.installationId);
  });

  it('sends the fixed headers in order, a new request id each time, the placeholder token and the scope', async () => {
    const { client, transport } = pairedClient(new ScriptedTransport().answer(PRODUCTS, { status: 200, body: {} }));
    await client.request(ServiceEndpoints.products, anything);
    await client.request(ServiceEndpoints.products, anything);
    const [first, second] = transport.sent;
    expect(Object.keys(first!.headers)).toEqual([
      'Accept',
      'Content-Type',
      'X-Device-Id',
      'X-Device-Name',
      'X-Device-Platform',
      'X-Device-User-Agent',
      'X-Request-Id',
      'Authorization',
      'X-Tenant-Id',
      'X-Branch-DocumentId',
    ]);
    expect(first!.headers).toMatchObject({
      'X-Device-Name': 'Quolvane Zelto Windows',
      'X-Device-Platform': 'windows',
      'X-Device-User-Agent': `Quolvane Zelto/${APPLICATION_VERSION}`,
      Authorization: 'Bearer native-orvix-device',
      'X-Tenant-Id': 'tenant-1',
      'X-Branch-DocumentId': 'branch-centro',
    });
    expect(first!.headers['X-Request-Id']).not.toBe(second!.headers['X-Request-Id']);
    expect('body' in first!).toBe(false);
  });

  it.each([
    ['401 with the service text', 401, { error: 'Este Orvix no está vinculado.' }, 'Este Orvix no está vinculado.'],
    ['401 with no body', 401, {}, 'No se pudo completar la operación en Quolvane.'],
    ['403 with the service text', 403, { error: 'Este Orvix fue revocado desde Zelto.' }, 'Este Orvix fue revocado desde Zelto.'],
    ['403 with no body', 403, {}, 'No se pudo completar la operación en Quolvane.'],
  ])('blocks the terminal on a %s, failing every call in flight', async (_name, status, body, message) => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const transport = new ScriptedTransport()
      .answer(`GET ${ServiceEndpoints.categories}`, async () => {
        await held;
        return { status: 200, body: {} };
      })
      .answer(PRODUCTS, { status, body });
    const { client } = pairedClient(transport);
    const inFlight = client.request(ServiceEndpoints.categories, anything);
    const refused = await failure(client.request(ServiceEndpoints.products, anything));
    expect([refused.status, refused.message]).toEqual([status, message]);
    release();
    expect((await failure(inFlight)).code).toBe('SCOPE_CHANGED');
    expect(client.store.getState()).toMatchObject({ mutationsEnabled: false, pending: 0, error: CHECK_DEVICE_PAIRING_MESSAGE });
    expect((await failure(client.request(ServiceEndpoints.orders, anything, 'POST', {}))).code).toBe('REAL_OPERATIONS_DISABLED');
  });

  it('names the endpoint and the failing fields of a reply off its schema, and keeps the message in the store', async () => {
    const schema = z.object({ data: z.array(z.object({ documentId: z.string(), name: z.string() })), total: z.number() });
    const transport = new ScriptedTransport().answer(`GET ${ServiceEndpoints.orders}/order-1`, { status: 200, body: { data: [{}] } });
    const { client } = pairedClient(transport);
    const refused = await failure(client.request(`${ServiceEndpoints.orders}/order-1`, schema));
    expect(refused).toMatchObject({ status: 502, code: 'INVALID_RESPONSE' });
    expect(refused.message).toBe(
      'Quolvane devolvió datos incompatibles (GET /api/mobile/pos/orders/…: data.[].documentId, data.[].name, total). ' +
        'No se pudo confirmar el resultado; consulta el registro antes de repetir la operación.',
    );
    expect(client.store.getState()).toMatchObject({ error: refused.message, pending: 0 });
  });

  it('refuses a write while an update holds the page, before anything is sent', async () => {
    const { client, transport, guard } = pairedClient();
    guard.acquireMaintenance();
    await expect(client.request(ServiceEndpoints.orders, anything, 'POST', {})).rejects.toThrow(
      'Zelto está preparando una actualización. Espera a que termine antes de iniciar otra operación.',
    );
    expect(transport.sent).toHaveLength(0);
  });

  it('checks a fresh context against the held pairing: the same one restores writes, another is refused', () => {
    const { client } = pairedClient();
    client.blockOrvixDevice(CHECK_DEVICE_PAIRING_MESSAGE);
    const elsewhere = deviceContext();
    elsewhere.registerId = 'register-2';
    elsewhere.registers[0].documentId = 'register-2';
    elsewhere.device.registerDocumentId = 'register-2';
    expect(() => client.verifyOrvixDeviceContext(elsewhere)).toThrow(PAIRING_CHANGED_MESSAGE);
    expect(client.orvixDeviceContext?.registerId).toBe(REGISTER);
    expect(client.store.getState().mutationsEnabled).toBe(false);

    const renamed = deviceContext();
    renamed.context.user.name = 'Ana María';
    const epoch = client.epoch;
    client.verifyOrvixDeviceContext(renamed);
    expect(client.store.getState()).toMatchObject({ status: 'connected', mutationsEnabled: true, error: null });
    expect(client.epoch).toBe(epoch);
  });

  it('forgets a pending second factor and operations switched off by the register session it replaces', async () => {
    const transport = new ScriptedTransport().answer(`POST ${ServiceEndpoints.login}`, {
      status: 200,
      body: { mfaRequired: true, challengeToken: 'reto-1' },
    });
    const { client } = registerClient(transport);
    client.enableRealOperations(false);
    await expect(client.login('ana@example.com', 'secreto-largo')).resolves.toBe('mfa');

    client.acceptOrvixDeviceContext(deviceContext());
    expect((await failure(client.verifyMfa('123456'))).message).toBe(MFA_CHALLENGE_MISSING_MESSAGE);
    expect(transport.count(`POST ${ServiceEndpoints.mfa}`)).toBe(0);
    client.selectRegister(REGISTER);
    expect(client.store.getState().mutationsEnabled).toBe(true);
  });

  it('keeps a late failure of an older session out of the new one', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const transport = new ScriptedTransport().answer(PRODUCTS, async () => {
      await held;
      return { status: 500, body: { error: 'caído' } };
    });
    const { client } = pairedClient(transport);
    const late = client.request(ServiceEndpoints.products, anything);
    client.acceptOrvixDeviceContext(deviceContext());
    release();
    expect((await failure(late)).message).toBe(SCOPE_CHANGED_MESSAGE);
    expect(client.store.getState()).toMatchObject({ error: null, pending: 0 });
  });
});

describe('the device transport', () => {
  const native = (answer: (command: string, args: Record<string, unknown>) => unknown) => {
    const calls: Record<string, unknown>[] = [];
    const client = new OrvixDeviceClient({
      isNativeApp: () => true,
      invoke: async (command, args = {}) => {
        calls.push({ command, ...args });
        return answer(command, args);
      },
    });
    return { client, calls };
  };

  it('sends only the path, method and body as the held device, and reads an empty reply as {}', async () => {
    const { client: device, calls } = native(() => ({ status: 204, body: '' }));
    const transport = orvixDeviceTransport(device, () => null);
    const held = deviceContext();
    const paired = orvixDeviceTransport(device, () => held as never);
    await expect(paired({ path: '/api/mobile/pos/orders', method: 'POST', headers: { A: 'b' }, body: null, timeoutMs: 5 })).resolves.toEqual({
      status: 204,
      body: {},
    });
    expect(calls).toEqual([
      { command: 'orvix_device_request', request: { deviceDocumentId: 'orvix-1', path: '/api/mobile/pos/orders', method: 'POST', body: null } },
    ]);
    await expect(transport({ path: '/x', method: 'GET', headers: {} })).rejects.toThrow(
      'Verifica la vinculación de este Orvix antes de continuar.',
    );
  });

  // A terminal's ticket branding call, and the reads of a reconciliation the next order makes, are the page's
  // own work: none of their slots (the client's, the device command's) is one staff wait for. A call a person
  // asks for counts as theirs.
  const calls: Record<string, (client: ServiceClient, kind: OperationKind | undefined) => Promise<unknown>> = {
    branding: (client, kind) => client.branding(kind),
    order: (client, kind) => client.order('order-doc-1', kind),
    creditPayments: (client, kind) => client.creditPayments('order-doc-1', kind),
    orvixRead: (client, kind) => client.orvixRead({ localOrderId: crypto.randomUUID() }, 'register-1', kind),
  };
  it.each(
    Object.keys(calls).flatMap((call) => [
      [call, "the page's own", 'background', 0],
      [call, 'an asked', undefined, 2],
    ] as const),
  )('%s: counts %s call as such in every slot it takes while it waits', async (call, _name, kind, asked) => {
    const guard = createOperationGuard();
    let answer: () => void = () => {};
    const device = new OrvixDeviceClient({
      isNativeApp: () => true,
      invoke: (_command, _args, given) =>
        guard.run(() => new Promise((resolve) => (answer = () => resolve({ status: 200, body: '{}' }))), given),
    });
    const client = new ServiceClient({
      transport: orvixDeviceTransport(device, () => deviceContext() as never),
      catalogStorage: new MemoryScopedStorage(),
      guard,
    });
    client.acceptOrvixDeviceContext(deviceContext());
    const running = calls[call]!(client, kind).catch(() => {});
    await vi.waitFor(() => expect(guard.store.getState().active).toBe(2), SCREEN_WAIT);
    expect(askedOperations(guard.store.getState())).toBe(asked);
    answer();
    await running;
    expect(guard.store.getState().active).toBe(0);
  });

  it('turns a native refusal into an error with the same sentence', async () => {
    const { client: device } = native(() => {
      throw 'No se pudo conectar con Quolvane. Revisa tu conexión.';
    });
    const transport = orvixDeviceTransport(device, () => deviceContext() as never);
    const refused = await transport({ path: '/x', method: 'GET', headers: {} }).catch((reason: unknown) => reason);
    expect(refused).toBeInstanceOf(Error);
    expect((refused as Error).message).toBe('No se pudo conectar con Quolvane. Revisa tu conexión.');
  });
});

describe('a register session', () => {
  it('sends a GET refused with 401 again once after one shared refresh, and a POST once', async () => {
    const transport = new ScriptedTransport()
      .answer(PRODUCTS, { status: 401, body: {} }, { status: 401, body: {} }, { status: 200, body: { ok: 1 } })
      .answer(`POST ${ServiceEndpoints.refresh}`, { status: 200, body: { accessToken: 'access-2', refreshToken: 'refresh-2' } })
      .answer(`POST ${ServiceEndpoints.orders}`, { status: 401, body: {} });
    const { client } = registerClient(transport);
    const both = await Promise.all([client.request(ServiceEndpoints.products, anything), client.request(ServiceEndpoints.products, anything)]);
    expect(both).toEqual([{ ok: 1 }, { ok: 1 }]);
    expect(transport.count(PRODUCTS)).toBe(4);
    expect(transport.count(`POST ${ServiceEndpoints.refresh}`)).toBe(1);
    const refresh = transport.sent.find((request) => request.path === ServiceEndpoints.refresh)!;
    expect(refresh.headers.Authorization).toBeUndefined();
    expect(refresh.headers['X-Tenant-Id']).toBe('tenant-1');
    expect(refresh.body).toMatchObject({ refreshToken: 'refresh-1', device: { deviceName: 'Quolvane Zelto Windows' } });
    expect(transport.sent.at(-1)!.headers.Authorization).toBe('Bearer access-2');

    expect((await failure(client.request(ServiceEndpoints.orders, anything, 'POST', {}))).status).toBe(401);
    expect(transport.count(`POST ${ServiceEndpoints.orders}`)).toBe(1);
  });

  it('disconnects when the refresh itself is refused', async () => {
    const transport = new ScriptedTransport()
      .answer(PRODUCTS, { status: 401, body: {} })
      .answer(`POST ${ServiceEndpoints.refresh}`, { status: 401, body: { error: 'Sesión vencida' } });
    const { client } = registerClient(transport);
    expect((await failure(client.request(ServiceEndpoints.products, anything))).message).toBe('Sesión vencida');
    expect(client.store.getState()).toMatchObject({ status: 'disconnected', scope: null, pending: 0 });
    expect(transport.count(PRODUCTS)).toBe(1);
  });

  it('refuses writes while the register may not operate', async () => {
    const { client, transport } = registerClient();
    client.store.setState({ mutationsEnabled: false });
    const refused = await failure(client.request(ServiceEndpoints.orders, anything, 'POST', {}));
    expect([refused.status, refused.code, refused.message]).toEqual([403, 'REAL_OPERATIONS_DISABLED', OPERATIONS_DISABLED_MESSAGE]);
    expect(transport.sent).toHaveLength(0);
  });
});

// Terminal orders as the service keeps them, for a scripted service.
function order(overrides: Record<string, unknown> = {}) {
  return {
    documentId: 'korder-1',
    folio: 'K-12',
    localOrderId: UUID,
    status: 'pending',
    branchDocumentId: 'branch-centro',
    sourceRegisterDocumentId: REGISTER,
    fulfillment: 'takeaway',
    note: 'Sin azúcar',
    lines: [
      { productDocumentId: 'p-cafe', quantity: 2 },
      { productDocumentId: 'p-pan', quantity: 1 },
    ],
    quote: { totalCents: 12_300, quoteHash: 'hash-1' },
    createdAt: '2026-12-14T10:00:00Z',
    claim: null,
    orderDocumentId: null,
    ...overrides,
  };
}

const submitRequest = {
  registerDocumentId: REGISTER,
  localOrderId: UUID,
  fulfillment: 'takeaway',
  note: '  Sin azúcar  ',
  lines: [
    { productDocumentId: 'p-pan', quantity: 1 },
    { productDocumentId: 'p-cafe', quantity: 2 },
  ],
  expectedTotalCents: 12_300,
  expectedQuoteHash: 'hash-1',
};

const ORVIX = (action: string) => `POST ${ServiceEndpoints.orvix}/${action}`;

describe('terminal orders', () => {
  it('submits a trimmed order and accepts the service copy in another line order', async () => {
    const { client, transport } = pairedClient(new ScriptedTransport().answer(ORVIX('submit'), { status: 200, body: { data: order(), deduplicated: false } }));
    const reply = await client.orvixSubmit(submitRequest);
    expect(reply.data.folio).toBe('K-12');
    expect(transport.sent[0]!.body).toMatchObject({ note: 'Sin azúcar' });
  });

  it.each([
    ['another note', order({ note: 'Con azúcar' })],
    ['another total', order({ quote: { totalCents: 12_400, quoteHash: 'hash-1' } })],
    ['another branch', order({ branchDocumentId: 'branch-sur' })],
    ['another register', order({ sourceRegisterDocumentId: 'register-2' })],
  ])('refuses a submitted order answered with %s', async (_name, answered) => {
    const { client } = pairedClient(new ScriptedTransport().answer(ORVIX('submit'), { status: 200, body: { data: answered, deduplicated: true } }));
    const refused = await failure(client.orvixSubmit(submitRequest));
    expect([refused.code, refused.status, refused.message]).toEqual(['ORVIX_RESPONSE_MISMATCH', 502, ORVIX_RESPONSE_MISMATCH_MESSAGE]);
  });

  it('reads by one identifier and checks the answer is that order', async () => {
    const transport = new ScriptedTransport().answer(
      ORVIX('read'),
      { status: 200, body: { data: order(), missing: false } },
      { status: 200, body: { data: null, missing: true } },
      { status: 200, body: { data: order({ folio: 'K-13' }), missing: false } },
    );
    const { client } = pairedClient(transport);
    expect((await client.orvixRead({ folio: 'K-12' }, REGISTER)).data?.documentId).toBe('korder-1');
    expect(transport.sent[0]!.body).toEqual({ folio: 'K-12', registerDocumentId: REGISTER });
    expect(await client.orvixRead({ localOrderId: UUID }, REGISTER)).toMatchObject({ data: null, missing: true });
    expect((await failure(client.orvixRead({ folio: 'K-12' }, REGISTER))).code).toBe('ORVIX_RESPONSE_MISMATCH');
    await expect(client.orvixRead({ folio: 'K-12', documentId: 'korder-1' }, REGISTER)).rejects.toThrow('Elige un único identificador del pedido.');
    expect(transport.sent).toHaveLength(3);
  });

  it.each([
    ['its page', { page: 2, pageSize: 30, total: 1 }, [order()]],
    ['its page size', { page: 1, pageSize: 100, total: 1 }, [order()]],
    ['an order of another status', { page: 1, pageSize: 30, total: 1 }, [order({ status: 'claimed', claim: { claimId: UUID, actorId: '7', registerDocumentId: REGISTER } })]],
  ])('refuses a list that does not keep %s', async (_name, pagination, data) => {
    const { client } = pairedClient(new ScriptedTransport().answer(ORVIX('list'), { status: 200, body: { data, pagination } }));
    expect((await failure(client.orvixList(REGISTER, { status: 'pending' }))).code).toBe('ORVIX_RESPONSE_MISMATCH');
  });

  it('lists page 1 of 30 by default for the register', async () => {
    const transport = new ScriptedTransport().answer(ORVIX('list'), { status: 200, body: { data: [order()], pagination: { page: 1, pageSize: 30, total: 1 } } });
    const { client } = pairedClient(transport);
    expect((await client.orvixList(REGISTER)).data).toHaveLength(1);
    expect(transport.sent[0]!.body).toEqual({ page: 1, pageSize: 30, registerDocumentId: REGISTER });
  });

  it('refuses a register other than the session one before sending', async () => {
    const { client, transport } = pairedClient();
    expect((await failure(client.orvixList('register-2'))).message).toBe('La caja cambió. Abre de nuevo el pedido de Orvix.');
    expect(transport.sent).toHaveLength(0);
  });
});

describe('claiming a terminal order', () => {
  const claimed = (request: ServiceRequest, actorId: unknown = 7): ServiceResponse => {
    const { claimId } = request.body as { claimId: string };
    return { status: 200, body: { data: order({ status: 'claimed', claim: { claimId, actorId, registerDocumentId: REGISTER } }), deduplicated: false } };
  };

  it('sends the journaled claim id again after a lost reply, and joins a second call in flight', async () => {
    const transport = new ScriptedTransport().answer(ORVIX('claim'), new Error('La conexión se cerró antes de la respuesta.'), claimed);
    const { client } = pairedClient(transport);
    await expect(client.orvixClaim('korder-1', REGISTER)).rejects.toThrow('La conexión se cerró antes de la respuesta.');
    const [first, second] = await Promise.all([client.orvixClaim('korder-1', REGISTER), client.orvixClaim('korder-1', REGISTER)]);
    expect(second).toBe(first);
    expect(transport.count(ORVIX('claim'))).toBe(2);
    const [lost, repeated] = transport.sent.map((request) => (request.body as { claimId: string }).claimId);
    expect(repeated).toBe(lost);
    expect(first.data.claim).toMatchObject({ claimId: lost, actorId: '7' });
  });

  it.each([
    ['another claim id', (request: ServiceRequest) => ({ ...claimed(request), body: { data: order({ status: 'claimed', claim: { claimId: UUID, actorId: '7', registerDocumentId: REGISTER } }) } })],
    ['another actor', (request: ServiceRequest) => claimed(request, '8')],
  ])('refuses a claim answered with %s', async (_name, answer) => {
    const { client } = pairedClient(new ScriptedTransport().answer(ORVIX('claim'), answer));
    expect((await failure(client.orvixClaim('korder-1', REGISTER))).code).toBe('ORVIX_RESPONSE_MISMATCH');
  });

  it('fails a claim whose pairing changed while it was out', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const transport = new ScriptedTransport().answer(ORVIX('claim'), async (request) => {
      await held;
      return claimed(request);
    });
    const { client } = pairedClient(transport);
    const claim = client.orvixClaim('korder-1', REGISTER);
    await vi.waitFor(() => expect(transport.count(ORVIX('claim'))).toBe(1), SCREEN_WAIT);
    client.blockOrvixDevice(CHECK_DEVICE_PAIRING_MESSAGE);
    release();
    expect((await failure(claim)).code).toBe('SCOPE_CHANGED');
  });
});

describe('terminal administration from a register', () => {
  const device = (overrides: Record<string, unknown> = {}) => ({ ...deviceContext().device, ...overrides });

  it('is refused on a paired terminal and without a register, before anything is sent', async () => {
    const { client, transport } = pairedClient();
    await expect(client.orvixDevicesStatus()).rejects.toThrow(MANAGE_DEVICES_FROM_REGISTER_MESSAGE);
    await expect(client.createOrvixPairing({ code: 'ABCDEFGHJKMN', commandId: UUID })).rejects.toThrow(PAIR_DEVICES_FROM_REGISTER_MESSAGE);
    await expect(client.revokeOrvixDevice('orvix-1')).rejects.toThrow(MANAGE_DEVICES_FROM_REGISTER_MESSAGE);
    const { client: register } = registerClient(transport);
    register.store.setState({ registerId: null });
    await expect(register.orvixDevicesStatus()).rejects.toThrow(DEVICES_REGISTER_REQUIRED_MESSAGE);
    await expect(register.revokeOrvixDevice('orvix-1')).rejects.toThrow(REVOKE_REGISTER_REQUIRED_MESSAGE);
    await expect(register.createOrvixPairing({ code: 'ABCDEFGHJKMI', commandId: UUID })).rejects.toThrow();
    expect(transport.sent).toHaveLength(0);
  });

  it('lists, pairs and revokes with the register, checking every answer', async () => {
    const transport = new ScriptedTransport()
      .answer('POST /api/mobile/pos/orvix-devices/status', { status: 200, body: { data: { devices: [device()] } } }, { status: 200, body: { data: { devices: [device({ branchDocumentId: 'branch-sur' })] } } })
      .answer('POST /api/mobile/pos/orvix-devices/pairing', { status: 200, body: { data: { pairingId: 'pairing-1', expiresAt: '2026-12-14T10:10:00Z' } } })
      .answer(
        'POST /api/mobile/pos/orvix-devices/revoke',
        { status: 200, body: { data: device({ status: 'revoked', revokedAt: '2026-12-14T10:00:00Z' }), deduplicated: false } },
        { status: 200, body: { data: device(), deduplicated: true } },
      );
    const { client } = registerClient(transport);
    expect((await client.orvixDevicesStatus()).data.devices).toHaveLength(1);
    expect((await failure(client.orvixDevicesStatus())).code).toBe('ORVIX_RESPONSE_MISMATCH');
    expect((await client.createOrvixPairing({ code: 'ABCDEFGHJKMN', commandId: UUID })).data.pairingId).toBe('pairing-1');
    expect((await client.revokeOrvixDevice('orvix-1')).data.status).toBe('revoked');
    expect((await failure(client.revokeOrvixDevice('orvix-1'))).code).toBe('ORVIX_RESPONSE_MISMATCH');
    expect(transport.sent.map((request) => request.body)).toEqual([
      { registerDocumentId: REGISTER },
      { registerDocumentId: REGISTER },
      { code: 'ABCDEFGHJKMN', commandId: UUID, registerDocumentId: REGISTER },
      { registerDocumentId: REGISTER, deviceDocumentId: 'orvix-1' },
      { registerDocumentId: REGISTER, deviceDocumentId: 'orvix-1' },
    ]);
    expect(transport.sent[0]!.headers.Authorization).toBe('Bearer access-1');
  });
});
