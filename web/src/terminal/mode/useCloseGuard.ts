/** Placeholder until the close guard lands. */
export function useCloseGuard(): void {}
