import { describe, expect, it } from 'vitest';
import { ScriptedTransport, failure, registerClient } from '../service/testing';
import { MigrationError } from './migrationErrors';
import { INCOMPATIBLE_REPORT_MESSAGE, STATUS_FAILED_MESSAGE, migrationRemoteClient } from './migrationRemoteClient';
import type { MigrationAction, MigrationEnvelope } from './records';

// The session of `registerClient`.
const TARGET = { tenantDocumentId: 'tenant-1', branchDocumentId: 'branch-centro', registerDocumentId: 'register-1' };
const JOB = {
  jobId: '3f1c2f4e-9a7b-4c1d-8e2f-0a1b2c3d4e5f', state: 'uploading', snapshotHash: 'h'.repeat(43), sourceRevision: 12,
  uploadedChunks: [], chunkCount: 2, processedItems: 0, totalItems: 43, conflicts: [], canImport: false, canCancel: true,
};
const envelope = (action: MigrationAction): MigrationEnvelope => ({
  installationId: 'i'.repeat(43), devicePublicKey: 'k'.repeat(43), requestId: '0f9c6a3e-1b2d-4e5f-8a9b-0c1d2e3f4a5b', issuedAt: 1_790_000_000,
  action, jobId: action === 'create' ? '' : JOB.jobId, ...TARGET, payload: '{}', signature: 's'.repeat(86),
});

function remote(service = new ScriptedTransport(), direct = new ScriptedTransport()) {
  const { client } = registerClient(service);
  return { remote: migrationRemoteClient(client, direct.send), service, direct };
}

describe('the hand-over service client', () => {
  it.each<[MigrationAction, string]>([
    ['status', '/api/zelto/migration/status'],
    ['cancel', '/api/zelto/migration/cancel'],
  ])('sends %s to its own path with only the JSON headers', async (action, path) => {
    const { remote: client, service, direct } = remote();
    direct.answer(`POST ${path}`, { status: 200, body: { data: JOB } });
    await expect(client.request(envelope(action))).resolves.toEqual(JOB);
    expect(direct.sent).toEqual([{ path, method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: envelope(action) }]);
    expect(service.sent).toEqual([]);
  });

  it.each<MigrationAction>(['create', 'upload', 'preflight', 'import'])('sends %s with the session', async (action) => {
    const { remote: client, service, direct } = remote();
    service.answer('POST /api/mobile/zelto/migrations', { status: 200, body: { data: JOB } });
    await expect(client.request(envelope(action))).resolves.toEqual(JOB);
    expect(service.sent.map((sent) => [sent.path, sent.body, sent.headers.Authorization])).toEqual([
      ['/api/mobile/zelto/migrations', envelope(action), 'Bearer access-1'],
    ]);
    expect(direct.sent).toEqual([]);
  });

  it.each<[string, unknown, number, string | null]>([
    ['an error object with a code', { error: { code: 'MIGRATION_JOB_NOT_FOUND', message: 'No existe.' } }, 404, 'MIGRATION_JOB_NOT_FOUND'],
    ['an error text', { error: 'No existe.', code: 'MIGRATION_JOB_NOT_FOUND' }, 404, null],
    ['an error code that is not text', { error: { code: 7 } }, 409, null],
    ['no body', {}, 503, null],
  ])('words a refused status request the same way, keeping the code of %s', async (_case, body, status, code) => {
    const { remote: client, direct } = remote();
    direct.answer('POST /api/zelto/migration/status', { status, body });
    const refused = await failure(client.request(envelope('status')));
    expect([refused.message, refused.status, refused.code]).toEqual([STATUS_FAILED_MESSAGE, status, code]);
  });

  it('refuses a status reply outside the report schema as incompatible', async () => {
    const { remote: client, direct } = remote();
    direct.answer('POST /api/zelto/migration/cancel', { status: 200, body: { data: { ...JOB, state: 'completed' } } });
    const refused = await failure(client.request(envelope('cancel')));
    expect([refused.message, refused.status, refused.code]).toEqual([INCOMPATIBLE_REPORT_MESSAGE, 502, 'INVALID_RESPONSE']);
  });

  it('refuses a session reply outside the report schema', async () => {
    const { remote: client, service } = remote();
    service.answer('POST /api/mobile/zelto/migrations', { status: 200, body: { data: { ...JOB, processedItems: 50 } } });
    expect((await failure(client.request(envelope('import')))).code).toBe('INVALID_RESPONSE');
  });

  it('asks for eligibility and refuses an answer for another destination', async () => {
    const { remote: client, service } = remote();
    const path = 'POST /api/mobile/zelto/migration-eligibility';
    service.answer(
      path,
      { status: 200, body: { data: { eligible: true, ...TARGET } } },
      { status: 200, body: { data: { eligible: true, ...TARGET, branchDocumentId: 'Branch-Centro' } } },
    );
    await expect(client.eligibility(TARGET)).resolves.toEqual({ eligible: true, ...TARGET });
    expect(service.sent[0]!.body).toEqual(TARGET);
    const changed = await client.eligibility(TARGET).catch((error: unknown) => error);
    expect(changed).toBeInstanceOf(MigrationError);
    expect((changed as MigrationError).code).toBe('MIGRATION_TARGET_CHANGED');
    expect((changed as MigrationError).message).toBe('MIGRATION_TARGET_CHANGED');
  });
});
