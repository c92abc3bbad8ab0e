// The gallery's updates page: the section with the page's own update controller over the real shell
// bridge, in a scrolling column as the settings shell shows it.
import { UpdatesSection } from '../../src/terminal/settings';
import { useResolvedTheme } from '../../src/ui';

export const UPDATES_SECTION_QUERY = 'updates';

export function UpdatesGallery() {
  useResolvedTheme();
  return (
    <div className="orvix-app">
      <main style={{ overflowY: 'auto', padding: 'clamp(8px, 3vw, 32px)' }}>
        <UpdatesSection />
      </main>
    </div>
  );
}
