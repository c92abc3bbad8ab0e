import { z } from 'zod';
import { describe, expect, it } from 'vitest';
import { INVALID_REMOTE_ID_MESSAGE } from '../endpoints';
import { SIGN_IN_REQUIRED_MESSAGE } from '../serviceClient';
import { ScriptedTransport, failure, registerClient } from '../testing';
import {
  ARCHIVE_REGISTER_MESSAGE,
  CLAIM_REGISTER_MESSAGE,
  ELIGIBILITY_TARGET_MESSAGE,
  IMPORTED_RECORDS_REGISTER_MESSAGE,
  MIGRATION_TARGET_MESSAGE,
} from './handOver';
import type { ServiceClient } from '../serviceClient';

const TARGET = { tenantDocumentId: 'tenant-1', branchDocumentId: 'branch-centro', registerDocumentId: 'register-1' };
const jobReply = z.object({ data: z.object({ jobId: z.string() }) });
const anyReply = z.record(z.string(), z.unknown());

type MigrationCall = (client: ServiceClient, body: unknown) => Promise<unknown>;
const migrationCalls: [string, MigrationCall, string, string][] = [
  ['zeltoMigrationRequest', (c, body) => c.zeltoMigrationRequest(body, jobReply), '/api/mobile/zelto/migrations', MIGRATION_TARGET_MESSAGE],
  [
    'zeltoMigrationEligibility',
    (c, body) => c.zeltoMigrationEligibility(body, jobReply),
    '/api/mobile/zelto/migration-eligibility',
    ELIGIBILITY_TARGET_MESSAGE,
  ],
];

const mismatches: [string, unknown][] = [
  ['another company', { ...TARGET, tenantDocumentId: 'tenant-2' }],
  ['another branch', { ...TARGET, branchDocumentId: 'branch-sur' }],
  ['another register', { ...TARGET, registerDocumentId: 'register-2' }],
  ['no register', { tenantDocumentId: 'tenant-1', branchDocumentId: 'branch-centro' }],
  ['an empty company', { ...TARGET, tenantDocumentId: '' }],
  ['a numeric branch', { ...TARGET, branchDocumentId: 7 }],
  ['the register id padded', { ...TARGET, registerDocumentId: ' register-1' }],
  ['no object', 'tenant-1'],
  ['null', null],
  ['a list', [TARGET]],
];

describe.each(migrationCalls)('%s', (_name, call, path, message) => {
  it('sends the object itself, once, and checks the reply with the given schema', async () => {
    const body = { ...TARGET };
    const transport = new ScriptedTransport().answer(`POST ${path}`, { status: 202, body: { data: { jobId: 'job-1' } } });
    const { client } = registerClient(transport);
    await expect(call(client, body)).resolves.toEqual({ data: { jobId: 'job-1' } });
    expect(transport.sent.map(({ method, path: sent, body: sentBody }) => [method, sent, sentBody])).toEqual([['POST', path, body]]);
    expect(transport.sent[0]!.headers.Authorization).toBe('Bearer access-1');
  });

  it.each(mismatches)('refuses a target naming %s before sending anything', async (_case, target) => {
    const { client, transport } = registerClient();
    const error = await failure(call(client, target));
    expect([error.code, error.status, error.message]).toEqual(['MIGRATION_SCOPE_CHANGED', 409, message]);
    expect(client.store.getState().error).toBe(message);
    expect(transport.sent).toEqual([]);
  });

  it('refuses any target while the session has no register', async () => {
    const { client, transport } = registerClient();
    const { scope } = client.store.getState();
    client.store.setState({ registerId: null, scope: scope && { ...scope, registerId: null } });
    const error = await failure(call(client, TARGET));
    expect([error.code, error.message]).toEqual(['MIGRATION_SCOPE_CHANGED', message]);
    expect(transport.sent).toEqual([]);
  });

  it('needs a signed-in session', async () => {
    const { client, transport } = registerClient();
    client.disconnect();
    const error = await failure(call(client, TARGET));
    expect([error.status, error.message]).toEqual([401, SIGN_IN_REQUIRED_MESSAGE]);
    expect(transport.sent).toEqual([]);
  });

  it('passes the service refusal on and refuses a reply outside the schema', async () => {
    const transport = new ScriptedTransport().answer(
      `POST ${path}`,
      { status: 409, body: { error: 'Ya hay una migración en curso.', code: 'MIGRATION_RUNNING' } },
      { status: 200, body: { data: {} } },
    );
    const { client } = registerClient(transport);
    const refused = await failure(call(client, TARGET));
    expect([refused.status, refused.code, refused.message]).toEqual([409, 'MIGRATION_RUNNING', 'Ya hay una migración en curso.']);
    const invalid = await failure(call(client, TARGET));
    expect([invalid.status, invalid.code]).toEqual([502, 'INVALID_RESPONSE']);
  });
});

describe('the target members', () => {
  it('a migration request carries its other members; an eligibility question may not', async () => {
    const envelope = { ...TARGET, action: 'create', signature: 'abc' };
    const transport = new ScriptedTransport().answer('POST /api/mobile/zelto/migrations', { status: 200, body: { data: { jobId: 'j' } } });
    const { client } = registerClient(transport);
    await expect(client.zeltoMigrationRequest(envelope, jobReply)).resolves.toEqual({ data: { jobId: 'j' } });
    expect(transport.sent[0]!.body).toEqual(envelope);
    const error = await failure(client.zeltoMigrationEligibility(envelope, jobReply));
    expect([error.code, error.message]).toEqual(['MIGRATION_SCOPE_CHANGED', ELIGIBILITY_TARGET_MESSAGE]);
    expect(transport.sent).toHaveLength(1);
  });
});

describe('imported records', () => {
  const records = '/api/mobile/zelto/imported-records';

  it.each<[string, (c: ServiceClient) => Promise<unknown>, string, string, unknown]>([
    ['the first page of every type', (c) => c.importedZeltoRecords(anyReply), 'GET', `${records}?branch=branch-centro&register=register-1&page=1&pageSize=50`, undefined],
    [
      'a page of one type',
      (c) => c.importedZeltoRecords(anyReply, 'order', 3),
      'GET',
      `${records}?branch=branch-centro&register=register-1&page=3&pageSize=50&type=order`,
      undefined,
    ],
    [
      'a claim',
      (c) => c.claimImportedZeltoRecord('rec_1-a', anyReply),
      'POST',
      `${records}/rec_1-a/claim`,
      { branchDocumentId: 'branch-centro', registerDocumentId: 'register-1' },
    ],
    ['an archive', (c) => c.importedZeltoArchive('rec_1-a', anyReply), 'GET', `${records}/rec_1-a/archive?branch=branch-centro&register=register-1`, undefined],
  ])('%s', async (_case, call, method, path, body) => {
    const transport = new ScriptedTransport().answer(`${method} ${path.split('?')[0]}`, { status: 200, body: { data: [] } });
    const { client } = registerClient(transport);
    await expect(call(client)).resolves.toEqual({ data: [] });
    expect(transport.sent.map((sent) => [sent.method, sent.path, sent.body])).toEqual([[method, path, body]]);
  });

  it.each<[string, (c: ServiceClient) => Promise<unknown>, string]>([
    ['the list', (c) => c.importedZeltoRecords(anyReply), IMPORTED_RECORDS_REGISTER_MESSAGE],
    ['a claim', (c) => c.claimImportedZeltoRecord('rec-1', anyReply), CLAIM_REGISTER_MESSAGE],
    ['an archive', (c) => c.importedZeltoArchive('rec-1', anyReply), ARCHIVE_REGISTER_MESSAGE],
  ])('%s needs a selected register', async (_case, call, message) => {
    const { client, transport } = registerClient();
    client.store.setState({ registerId: null });
    const error = await failure(call(client));
    expect([error.status, error.message]).toEqual([400, message]);
    expect(transport.sent).toEqual([]);
  });

  it('a claim is a write; the reads go out while real operations are off', async () => {
    const transport = new ScriptedTransport().answer(`GET ${records}`, { status: 200, body: {} });
    const { client } = registerClient(transport);
    client.store.setState({ mutationsEnabled: false });
    const error = await failure(client.claimImportedZeltoRecord('rec-1', anyReply));
    expect(error.code).toBe('REAL_OPERATIONS_DISABLED');
    await expect(client.importedZeltoRecords(anyReply)).resolves.toEqual({});
    expect(transport.sent.map(({ method }) => method)).toEqual(['GET']);
  });

  it('refuses a record id that could name another path, and a page below 1', async () => {
    const { client, transport } = registerClient();
    await expect(client.claimImportedZeltoRecord('../x', anyReply)).rejects.toThrow(INVALID_REMOTE_ID_MESSAGE);
    await expect(client.importedZeltoArchive('a/b', anyReply)).rejects.toThrow(INVALID_REMOTE_ID_MESSAGE);
    await expect(client.importedZeltoRecords(anyReply, undefined, 0)).rejects.toThrow();
    expect(transport.sent).toEqual([]);
  });
});
