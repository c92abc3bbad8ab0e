import { describe, expect, it } from 'vitest';
import { QuolvaneApiError } from '../service';
import { MIGRATION_MESSAGES, MigrationError, migrationErrorMessage } from './migrationErrors';

const api = (status: number, code: string | null = null, message = 'Error del servicio.') => new QuolvaneApiError(message, status, code);

describe('migrationErrorMessage', () => {
  it.each<[string, unknown, string]>([
    ['a stale preparation', api(409, 'ZELTO_MIGRATION_STALE'), MIGRATION_MESSAGES.stale],
    ['a changed scope', api(409, 'MIGRATION_SCOPE_CHANGED'), MIGRATION_MESSAGES.destination],
    ['the page\'s changed target', new MigrationError('MIGRATION_TARGET_CHANGED'), MIGRATION_MESSAGES.destination],
    ['a destination code before a 401', api(401, 'DESTINATION_LOCKED'), MIGRATION_MESSAGES.destination],
    ['status 401', api(401), MIGRATION_MESSAGES.session],
    ['a token code', api(400, 'TOKEN_EXPIRED'), MIGRATION_MESSAGES.session],
    ['status 403', api(403, 'ROLE_DENIED'), MIGRATION_MESSAGES.permission],
    ['an admin code', api(409, 'ADMIN_REQUIRED'), MIGRATION_MESSAGES.permission],
    ['the page\'s preflight requirement', new MigrationError('MIGRATION_PREFLIGHT_REQUIRED'), MIGRATION_MESSAGES.conflicts],
    ['a conflict code', api(409, 'MIGRATION_CONFLICT'), MIGRATION_MESSAGES.conflicts],
    ['the page\'s foreign report', new MigrationError('MIGRATION_SOURCE_INVALID'), MIGRATION_MESSAGES.source],
    ['a hash code', api(422, 'MIGRATION_CHUNK_HASH_MISMATCH'), MIGRATION_MESSAGES.source],
    ['codes are case-sensitive', api(400, 'migration_source_invalid'), MIGRATION_MESSAGES.other],
    ['a size refusal', new Error('La copia supera el tamaño máximo.'), MIGRATION_MESSAGES.size],
    ['a size text without accents', 'INFORMACION con TAMANO excesivo', MIGRATION_MESSAGES.size],
    ['over what is allowed', 'La información supera lo permitido', MIGRATION_MESSAGES.size],
    ['a picture that cannot travel', 'La imagen del producto no es portable.', MIGRATION_MESSAGES.image],
    ['an unsupported image', new Error('Image type unsupported'), MIGRATION_MESSAGES.image],
    ['an open shift', 'Cierra el turno de caja antes de migrar.', MIGRATION_MESSAGES.shift],
    ['an open register', new Error('Hay una CAJA ABIERTA.'), MIGRATION_MESSAGES.shift],
    ['status 404', api(404), MIGRATION_MESSAGES.unavailable],
    ['status 501', api(501), MIGRATION_MESSAGES.unavailable],
    ['status 503', api(503), MIGRATION_MESSAGES.unavailable],
    ['an unavailable code', api(500, 'MIGRATION_UNAVAILABLE'), MIGRATION_MESSAGES.unavailable],
    ['a code-less service failure', api(500), MIGRATION_MESSAGES.other],
    ['an incompatible reply', api(502, 'INVALID_RESPONSE'), MIGRATION_MESSAGES.other],
    ['a native sentence', 'La migración está ocupada.', MIGRATION_MESSAGES.other],
    ['nothing at all', undefined, MIGRATION_MESSAGES.other],
    ['an object', { code: 'ZELTO_MIGRATION_STALE', status: 401 }, MIGRATION_MESSAGES.other],
  ])('%s', (_case, failure, sentence) => {
    expect(migrationErrorMessage(failure)).toBe(sentence);
  });

  it('reads a code only from the page\'s and the service\'s own errors', () => {
    const plain = Object.assign(new Error('x'), { code: 'ZELTO_MIGRATION_STALE' });
    expect(migrationErrorMessage(plain)).toBe(MIGRATION_MESSAGES.other);
  });
});
