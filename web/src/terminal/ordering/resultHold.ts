import { useLayoutEffect } from 'react';
import { createStore, useStore } from 'zustand';

interface ResultHoldState {
  /** A customer's result shows on the ordering screen. */
  shown: boolean;
}

// The terminal shell reads it: a customer's result keeps the ordering screen until they leave it, even
// when the service, the session or the context goes meanwhile.
const resultHoldStore = createStore<ResultHoldState>()(() => ({ shown: false }));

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
