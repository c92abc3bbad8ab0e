import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { OrvixRoot } from './terminal/root/OrvixRoot';
import './styles/terminal.css';
// Here, not with its screen, so the page keeps one stylesheet from the start.
import './styles/printerSettings.css';

const container = document.getElementById('root');

/** The page's screens. A test build's window probe ends them to show a screen of its own in their place. */
export const pageRoot = container ? createRoot(container) : null;

pageRoot?.render(
  <StrictMode>
    <OrvixRoot />
  </StrictMode>,
);

declare const __QUOLVANE_PAGE_PROBES__: boolean;

// Test builds: the window suites' probes, which a suite imports at its fixed path. Imported from here
// so the build makes them chunks of the page's own graph that share its modules; never called, but
// kept on the page's global object, as imports nothing keeps would be dropped. Release drops this.
if (__QUOLVANE_PAGE_PROBES__) {
  Reflect.set(globalThis, 'quolvanePageProbes', [
    () => import('../e2e-probe/serviceProbe'),
    () => import('../e2e-probe/deliveryProbe'),
    () => import('../e2e-probe/checkoutProbe'),
    () => import('../e2e-probe/orderingProbe'),
  ]);
}
