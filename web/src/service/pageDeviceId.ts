export const DEVICE_ID_STORAGE_KEY = 'quolvane-zelto:device-id:v1';

const STORED_DEVICE_ID = /^[0-9A-Fa-f-]{36}$/;

let cached: string | null = null;

function storedOrNewDeviceId(): string {
  try {
    const stored = localStorage.getItem(DEVICE_ID_STORAGE_KEY);
    if (stored !== null && STORED_DEVICE_ID.test(stored)) return stored;
    const fresh = crypto.randomUUID();
    localStorage.setItem(DEVICE_ID_STORAGE_KEY, fresh);
    return fresh;
  } catch {
    // Storage disabled or full: this page load gets an id of its own, the next one another.
    return crypto.randomUUID();
  }
}

/** The id this page sends as its device; read or made once per page load. */
export function pageDeviceId(): string {
  cached ??= storedOrNewDeviceId();
  return cached;
}

/** Tests only (re-exported by ./testing): forgets the id, as a new page load would. */
export function forgetPageDeviceId(): void {
  cached = null;
}
