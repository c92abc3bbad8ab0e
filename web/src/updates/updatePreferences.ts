import { z } from 'zod';
import { updateChannelSchema, type UpdateChannel } from './updateStatus';

export const UPDATE_PREFERENCES_KEY = 'quolvane-zelto:update-preferences:v1';

const updatePreferencesSchema = z.object({ channel: updateChannelSchema, automaticDownload: z.boolean() });

export interface UpdatePreferences {
  channel: UpdateChannel;
  automaticDownload: boolean;
}

export const DEFAULT_UPDATE_PREFERENCES: UpdatePreferences = { channel: 'stable', automaticDownload: true };

/** The stored choice, or the defaults when it is missing, unreadable or malformed. */
export function loadUpdatePreferences(): UpdatePreferences {
  try {
    const stored = globalThis.localStorage?.getItem(UPDATE_PREFERENCES_KEY);
    if (stored == null) return { ...DEFAULT_UPDATE_PREFERENCES };
    const parsed = updatePreferencesSchema.safeParse(JSON.parse(stored));
    return parsed.success ? parsed.data : { ...DEFAULT_UPDATE_PREFERENCES };
  } catch {
    return { ...DEFAULT_UPDATE_PREFERENCES };
  }
}

/** A full or blocked storage only loses the preference, never the page. */
export function saveUpdatePreferences(preferences: UpdatePreferences): void {
  try {
    globalThis.localStorage?.setItem(UPDATE_PREFERENCES_KEY, JSON.stringify(preferences));
  } catch {
    // The choice still holds for this page's life.
  }
}
