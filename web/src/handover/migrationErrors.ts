// The hand-over's own failures and the one sentence the user reads for any failure of the procedure.
import { QuolvaneApiError } from '../service';

export type MigrationErrorCode = 'MIGRATION_TARGET_CHANGED' | 'MIGRATION_SOURCE_INVALID' | 'MIGRATION_PREFLIGHT_REQUIRED';

/** A failure the page finds itself; its message is its code, which the sentence table reads. */
export class MigrationError extends Error {
  override name = 'MigrationError';
  readonly code: MigrationErrorCode;

  constructor(code: MigrationErrorCode) {
    super(code);
    this.code = code;
  }
}

export const MIGRATION_MESSAGES = Object.freeze({
  stale: 'Hay una preparación más reciente. Cancela esta preparación y vuelve a preparar la copia; tus datos se conservan.',
  destination: 'Conecta la cuenta y el destino guardados de esta migración para continuar.',
  session: 'Vuelve a conectar tu cuenta Quolvane. El avance de la migración se conserva.',
  permission: 'Conecta una cuenta administradora con permiso para importar en este destino.',
  conflicts: 'Hay registros que requieren revisión. Resuelve los conflictos antes de continuar.',
  source: 'La copia de origen no coincide. Conserva tu respaldo y revisa esta migración antes de continuar.',
  size: 'La copia supera el tamaño permitido para migrar. Revisa el tamaño de las imágenes y conserva un respaldo. Tus datos originales siguen en el equipo.',
  image: 'Hay una imagen que no se puede trasladar. Revisa que sea PNG, JPEG o WebP guardada en el equipo y prepara de nuevo la copia. Tus datos se conservan.',
  shift: 'Cierra y confirma el turno en Caja antes de preparar la migración.',
  unavailable: 'El servicio de migración no está disponible. Tu copia local y el avance guardado se conservan.',
  other: 'No se pudo confirmar la operación. Tu copia local se conserva y puedes retomar desde el avance guardado.',
});

interface FailureFacts {
  code: string;
  status: number;
  message: string;
}

const codeHas = (...words: string[]) => (facts: FailureFacts) => words.some((word) => facts.code.includes(word));
const statusIs = (...statuses: number[]) => (facts: FailureFacts) => statuses.includes(facts.status);
// Native and service texts may span lines; ".*" takes any run of characters.
const messageMatches = (...patterns: string[]) => {
  const pattern = new RegExp(patterns.join('|'), 'isu');
  return (facts: FailureFacts) => pattern.test(facts.message);
};
const either =
  (...tests: ((facts: FailureFacts) => boolean)[]) =>
  (facts: FailureFacts) =>
    tests.some((test) => test(facts));

// The first matching row gives the sentence; the last one always matches.
const SENTENCES: readonly [(facts: FailureFacts) => boolean, string][] = [
  [codeHas('ZELTO_MIGRATION_STALE'), MIGRATION_MESSAGES.stale],
  [codeHas('SCOPE', 'TARGET', 'DESTINATION'), MIGRATION_MESSAGES.destination],
  [either(statusIs(401), codeHas('SESSION', 'AUTH', 'TOKEN')), MIGRATION_MESSAGES.session],
  [either(statusIs(403), codeHas('ADMIN', 'PERMISSION', 'FORBIDDEN')), MIGRATION_MESSAGES.permission],
  [codeHas('CONFLICT', 'PREFLIGHT'), MIGRATION_MESSAGES.conflicts],
  [codeHas('HASH', 'SOURCE', 'REVISION'), MIGRATION_MESSAGES.source],
  [messageMatches('informaci[oó]n.*tama[ñn]o', 'copia.*tama[ñn]o', 'supera.*tama[ñn]o', 'supera.*permitido'), MIGRATION_MESSAGES.size],
  [messageMatches('imagen.*portable', 'image.*unsupported', 'logo.*portable', 'formato.*imagen'), MIGRATION_MESSAGES.image],
  [messageMatches('turno', 'shift', 'caja abierta'), MIGRATION_MESSAGES.shift],
  [either(statusIs(404, 501, 503), codeHas('UNAVAILABLE', 'NOT_IMPLEMENTED')), MIGRATION_MESSAGES.unavailable],
  [() => true, MIGRATION_MESSAGES.other],
];

function failureFacts(failure: unknown): FailureFacts {
  const code = failure instanceof QuolvaneApiError || failure instanceof MigrationError ? (failure.code ?? '') : '';
  const status = failure instanceof QuolvaneApiError ? failure.status : 0;
  const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return { code, status, message };
}

/** One sentence for any failure of the hand-over: a service error, a native refusal or the page's own. */
export function migrationErrorMessage(failure: unknown): string {
  const facts = failureFacts(failure);
  return SENTENCES.find(([test]) => test(facts))?.[1] ?? MIGRATION_MESSAGES.other;
}
