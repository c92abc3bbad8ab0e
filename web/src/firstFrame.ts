// A hidden or minimised window gets no frames: past this the page goes on without them.
export const FIRST_FRAME_LIMIT_MS = 100;

/** Resolves once the page's first frame has been drawn (at the start of the frame after it), or at the limit. */
export function afterFirstFrame(limitMs = FIRST_FRAME_LIMIT_MS): Promise<void> {
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, limitMs);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(limit);
        resolve();
      }),
    );
  });
}
