import { useLayoutEffect } from 'react';
import { createStore, useStore } from 'zustand';

interface ResultHoldState {
  /** A customer's result shows on the ordering screen. */
  shown: boolean;
  /** Why the workspace `owner`'s terminal cannot take its next customer; null while it can. */
  refusal: { owner: object; reason: string } | null;
}

// The terminal shell reads it: a customer's result keeps the ordering screen until they leave it, even
// when the service, the session or the context goes meanwhile; a refused turn shows the staff screen.
const resultHoldStore = createStore<ResultHoldState>()(() => ({ shown: false, refusal: null }));

/**
 * Tells the shell whether a result shows. Set and cleared before the frame is drawn, so leaving the result
 * never shows the next screen for a frame when the staff screen must take its place.
 */
export function useResultHold(shown: boolean): void {
  useLayoutEffect(() => {
    if (!shown) return;
    resultHoldStore.setState({ shown: true });
    return () => resultHoldStore.setState({ shown: false });
  }, [shown]);
}

/** Whether a customer's result shows on the ordering screen now. */
export function useResultShown(): boolean {
  return useStore(resultHoldStore, (state) => state.shown);
}

/** The turn of `owner`'s customers was refused for `reason`, or goes on (null). */
export function publishRefusal(owner: object, reason: string | null): void {
  const { refusal } = resultHoldStore.getState();
  if (reason !== null) resultHoldStore.setState({ refusal: { owner, reason } });
  else if (refusal?.owner === owner) resultHoldStore.setState({ refusal: null });
}

/** Why the turn of `owner`'s customers was refused, or null. */
export function useTurnRefusal(owner: object | null): string | null {
  return useStore(resultHoldStore, (state) => (state.refusal !== null && state.refusal.owner === owner ? state.refusal.reason : null));
}
