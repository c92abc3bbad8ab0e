/** How long the page's own start may take on a busy machine. */
const PAGE_START_MS = 30_000;
const PAGE_START_POLL_MS = 50;

/**
 * Waits for the page's own start check to settle. The probes share the page's modules: the check opens
 * the paired terminal's workspace, which the page's one workspace switch refuses to open twice at once,
 * and holds the page's operation guard, which refuses the lock's operations meanwhile. The page's splash
 * shows until its check ends.
 */
export async function pageStarted(): Promise<void> {
  const deadline = Date.now() + PAGE_START_MS;
  const started = () => document.getElementById('root')?.hasChildNodes() && !document.querySelector('.zelto-startup');
  while (!started()) {
    if (Date.now() > deadline) throw new Error('the page did not end its start check');
    await new Promise((resolve) => setTimeout(resolve, PAGE_START_POLL_MS));
  }
}
