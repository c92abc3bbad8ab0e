import { useSyncExternalStore } from 'react';

function subscribe(onChange: () => void): () => void {
  globalThis.addEventListener('online', onChange);
  globalThis.addEventListener('offline', onChange);
  return () => {
    globalThis.removeEventListener('online', onChange);
    globalThis.removeEventListener('offline', onChange);
  };
}

const online = () => globalThis.navigator?.onLine ?? true;

/** The browser's online flag, following the window's "online" and "offline" events. */
export function useOnlineStatus(): boolean {
  return useSyncExternalStore(subscribe, online, () => true);
}
