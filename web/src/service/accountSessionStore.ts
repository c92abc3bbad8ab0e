import { z } from 'zod';
import { guardedInvoke, isNativeApp, isRegisterApp } from '../shell';

export const SAVED_SESSION_INVALID_MESSAGE = 'La sesión guardada no es válida. Inicia sesión de nuevo.';
export const SESSION_NOT_PREPARED_MESSAGE = 'No se pudo preparar la sesión para el almacén seguro.';

const MAX_REFRESH_TOKEN_LENGTH = 4_096;
const MAX_SESSION_FIELD_LENGTH = 200;
// C0 controls and DEL.
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

const sessionText = (max: number) =>
  z.string().refine((text) => {
    const length = [...text].length;
    return length >= 1 && length <= max && !CONTROL_CHARACTER.test(text);
  });

export const savedDestinationSchema = z.strictObject({
  userId: sessionText(MAX_SESSION_FIELD_LENGTH),
  tenantId: sessionText(MAX_SESSION_FIELD_LENGTH),
  tenantDocumentId: sessionText(MAX_SESSION_FIELD_LENGTH),
  branchId: sessionText(MAX_SESSION_FIELD_LENGTH),
  registerId: sessionText(MAX_SESSION_FIELD_LENGTH),
});
export type SavedDestination = z.output<typeof savedDestinationSchema>;

/** The register's signed-in account as the credential store keeps it; the key `destination` is required. */
export const savedAccountSessionSchema = z.strictObject({
  version: z.literal(1),
  refreshToken: sessionText(MAX_REFRESH_TOKEN_LENGTH),
  deviceId: sessionText(MAX_SESSION_FIELD_LENGTH),
  destination: savedDestinationSchema.nullable(),
});
export type SavedAccountSession = z.output<typeof savedAccountSessionSchema>;

/** Where the register's session is kept between starts; only the native credential store holds it. */
export interface AccountSessionStorage {
  load(): Promise<SavedAccountSession | null>;
  save(session: SavedAccountSession): Promise<void>;
  clear(): Promise<void>;
}

/** Outside the desktop shell, and on the terminal, it keeps nothing and calls nothing. */
function keepsSessions(): boolean {
  return isNativeApp() && isRegisterApp();
}

async function nativeCall(command: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return await guardedInvoke(command, args);
  } catch (reason) {
    // Native refusals arrive as bare text; callers get an Error carrying it.
    throw typeof reason === 'string' ? new Error(reason) : reason;
  }
}

export const AccountSessionStore: AccountSessionStorage = {
  async load() {
    if (!keepsSessions()) return null;
    const stored = await nativeCall('load_account_session');
    if (stored === null) return null;
    const checked = savedAccountSessionSchema.safeParse(stored);
    if (!checked.success) throw new Error(SAVED_SESSION_INVALID_MESSAGE);
    return checked.data;
  },

  async save(session) {
    if (!keepsSessions()) return;
    const checked = savedAccountSessionSchema.safeParse(session);
    if (!checked.success) throw new Error(SESSION_NOT_PREPARED_MESSAGE);
    await nativeCall('save_account_session', { session: checked.data });
  },

  async clear() {
    if (!keepsSessions()) return;
    await nativeCall('clear_account_session');
  },
};
