import { z } from 'zod';
import { describe, expect, it } from 'vitest';
import { ScriptedTransport, failure, pairedClient } from '../testing';
import { CONFIGURATION_ROUTE_MESSAGE } from './gatedRequests';

const anyReply = z.record(z.string(), z.unknown());

describe('posConfigurationRequest', () => {
  it.each([
    '/api/mobile/tax/management',
    '/api/mobile/tax/management/treatments',
    '/api/mobile/tax/management/settings',
    '/api/mobile/tax/management/rates',
    '/api/mobile/tax/management/rules/rule_12-b',
    `/api/mobile/tax/management/zones/${'z'.repeat(200)}`,
    '/api/mobile/tax/management/categories?page=2&pageSize=50',
    '/api/tenant/terminal-assignments',
    '/api/tenant/clip-settings',
    '/api/tenant/mercado-pago-point-settings',
    '/api/tenant/branding/logo',
    '/api/tenant/branding/preview?theme=dark',
  ])('sends %s', async (path) => {
    const transport = new ScriptedTransport().answer(`PUT ${path.split('?')[0]}`, { status: 200, body: { saved: true } });
    const { client } = pairedClient(transport);
    await expect(client.posConfigurationRequest(path, anyReply, 'PUT', { value: 1 })).resolves.toEqual({ saved: true });
    expect(transport.sent.map(({ path: sent, method, body }) => ({ sent, method, body }))).toEqual([
      { sent: path, method: 'PUT', body: { value: 1 } },
    ]);
  });

  it.each([
    ['another service path', '/api/mobile/pos/products'],
    ['a tax management section not listed', '/api/mobile/tax/management/quotes'],
    ['an id after treatments', '/api/mobile/tax/management/treatments/1'],
    ['a section followed by text', '/api/mobile/tax/management/ratesx'],
    ['an id over 200 characters', `/api/mobile/tax/management/zones/${'z'.repeat(201)}`],
    ['an id with a dot', '/api/mobile/tax/management/zones/a.b'],
    ['a second id', '/api/mobile/tax/management/zones/a/b'],
    ['a trailing slash', '/api/tenant/branding/logo/'],
    ['a listed path followed by more', '/api/tenant/branding/logo/extra'],
    ['a dot segment', '/api/tenant/branding/preview/../logo'],
    ['an escaped dot', '/api/mobile/tax/management/zones/%2e%2e'],
    ['an escaped slash in upper case', '/api/mobile/tax/management/zones/a%2Fb'],
    ['an escaped slash in the query', '/api/tenant/branding/logo?next=%2fapi%2Fx'],
    ['an escaped backslash in the query', '/api/tenant/branding/logo?next=%5C'],
    ['an upper-case path', '/API/tenant/branding/logo'],
    ['no path', ''],
  ])('refuses %s before sending anything', async (_case, path) => {
    const { client, transport } = pairedClient();
    const error = await failure(client.posConfigurationRequest(path, anyReply));
    expect([error.message, error.status]).toEqual([CONFIGURATION_ROUTE_MESSAGE, 400]);
    expect(transport.sent).toEqual([]);
  });

  it('reads with GET by default and checks the reply with the given schema', async () => {
    const transport = new ScriptedTransport().answer('GET /api/tenant/branding/logo', { status: 200, body: [] });
    const { client } = pairedClient(transport);
    const error = await failure(client.posConfigurationRequest('/api/tenant/branding/logo', anyReply));
    expect([error.code, error.status]).toEqual(['INVALID_RESPONSE', 502]);
    expect(transport.count('GET /api/tenant/branding/logo')).toBe(1);
  });
});
