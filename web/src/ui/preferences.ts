import { createStore } from 'zustand/vanilla';

export const PREFERENCES_STORAGE_KEY = 'quolvane-zelto:preferences:v1';
const PREFERENCES_VERSION = 1;

export type ThemePreference = 'light' | 'dark' | 'system';
export type Density = 'comfortable' | 'compact';

const THEMES: readonly ThemePreference[] = ['light', 'dark', 'system'];
const DENSITIES: readonly Density[] = ['comfortable', 'compact'];

export interface Preferences {
  theme: ThemePreference;
  density: Density;
}

export interface PreferencesState extends Preferences {
  setTheme(theme: ThemePreference): void;
  setDensity(density: Density): void;
}

export const DEFAULT_PREFERENCES: Preferences = { theme: 'system', density: 'comfortable' };

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored preferences, or the defaults for anything missing, foreign or of another version. */
export function readStoredPreferences(storage: Storage | null = pageStorage()): Preferences {
  let stored: unknown;
  try {
    stored = JSON.parse(storage?.getItem(PREFERENCES_STORAGE_KEY) ?? 'null');
  } catch {
    return { ...DEFAULT_PREFERENCES };
  }
  if (typeof stored !== 'object' || stored === null) return { ...DEFAULT_PREFERENCES };
  const { state, version } = stored as { state?: unknown; version?: unknown };
  if (typeof version === 'number' && version !== PREFERENCES_VERSION) return { ...DEFAULT_PREFERENCES };
  if (typeof state !== 'object' || state === null) return { ...DEFAULT_PREFERENCES };
  const { theme, density } = state as { theme?: unknown; density?: unknown };
  if (!THEMES.includes(theme as ThemePreference) || !DENSITIES.includes(density as Density)) {
    return { ...DEFAULT_PREFERENCES };
  }
  return { theme: theme as ThemePreference, density: density as Density };
}

function writePreferences(preferences: Preferences, storage: Storage | null): void {
  try {
    storage?.setItem(
      PREFERENCES_STORAGE_KEY,
      JSON.stringify({ state: { theme: preferences.theme, density: preferences.density }, version: PREFERENCES_VERSION }),
    );
  } catch {
    // A full or refused storage keeps the choice for this page's life only.
  }
}

/** Display preferences over the given storage (the page's local storage by default). */
export function createPreferencesStore(storage: Storage | null = pageStorage()) {
  return createStore<PreferencesState>()((set, get) => ({
    ...readStoredPreferences(storage),
    setTheme(theme) {
      set({ theme });
      writePreferences(get(), storage);
    },
    setDensity(density) {
      set({ density });
      writePreferences(get(), storage);
    },
  }));
}

export const preferencesStore = createPreferencesStore();
