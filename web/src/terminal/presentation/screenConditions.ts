import { useSyncExternalStore } from 'react';

export const PORTRAIT_QUERY = '(orientation: portrait)';
export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';
const VISIBILITY_EVENT = 'visibilitychange';
const SEPARATOR = '|';

export interface ScreenConditions {
  portrait: boolean;
  reducedMotion: boolean;
  visible: boolean;
}

const subscribers = new Set<() => void>();
let queries: MediaQueryList[] = [];

function notify(): void {
  for (const subscriber of subscribers) subscriber();
}

function matches(query: string): boolean {
  return typeof globalThis.matchMedia === 'function' && globalThis.matchMedia(query).matches;
}

/** The three conditions as one text, so a change that leaves them as they were renders nothing. */
function conditionsText(): string {
  return [matches(PORTRAIT_QUERY), matches(REDUCED_MOTION_QUERY), document.visibilityState !== 'hidden'].join(SEPARATOR);
}

// Every carousel shares one set of listeners, present only while at least one is shown.
function subscribe(subscriber: () => void): () => void {
  if (subscribers.size === 0) {
    queries = typeof globalThis.matchMedia === 'function' ? [PORTRAIT_QUERY, REDUCED_MOTION_QUERY].map((query) => globalThis.matchMedia(query)) : [];
    for (const query of queries) query.addEventListener('change', notify);
    document.addEventListener(VISIBILITY_EVENT, notify);
  }
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
    if (subscribers.size > 0) return;
    for (const query of queries) query.removeEventListener('change', notify);
    queries = [];
    document.removeEventListener(VISIBILITY_EVENT, notify);
  };
}

/** Whether the screen is portrait, asks for reduced motion and is visible. */
export function useScreenConditions(): ScreenConditions {
  const text = useSyncExternalStore(subscribe, conditionsText);
  const [portrait, reducedMotion, visible] = text.split(SEPARATOR).map((value) => value === 'true');
  return { portrait: portrait ?? false, reducedMotion: reducedMotion ?? false, visible: visible ?? true };
}
