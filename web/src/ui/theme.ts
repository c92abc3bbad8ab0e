import { useEffect, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { preferencesStore } from './preferences';

export type ResolvedTheme = 'light' | 'dark';

export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  return typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia(DARK_SCHEME_QUERY) : null;
}

function subscribeToScheme(onChange: () => void): () => void {
  const query = darkQuery();
  query?.addEventListener('change', onChange);
  return () => query?.removeEventListener('change', onChange);
}

function systemPrefersDark(): boolean {
  return darkQuery()?.matches ?? false;
}

/** Marks the document with the theme the stylesheet keys its tokens on. */
export function applyTheme(theme: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-theme', theme);
  root.style.colorScheme = theme;
}

/** The stored theme, or the system's while the store says "system"; keeps the document in step. */
export function useResolvedTheme(): ResolvedTheme {
  const stored = useStore(preferencesStore, (state) => state.theme);
  const systemDark = useSyncExternalStore(subscribeToScheme, systemPrefersDark, () => false);
  const resolved: ResolvedTheme = stored === 'system' ? (systemDark ? 'dark' : 'light') : stored;
  useEffect(() => applyTheme(resolved), [resolved]);
  return resolved;
}
