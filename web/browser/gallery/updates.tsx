// The gallery's updates page: the section with the page's own update controller over the real shell
// bridge, in a scrolling column as the settings shell shows it.
import { useEffect } from 'react';
import { operationGuard, type Release } from '../../src/shell';
import { UpdatesSection } from '../../src/terminal/settings';
import { useResolvedTheme } from '../../src/ui';
import { updateController } from '../../src/updates';

export const UPDATES_SECTION_QUERY = 'updates';

interface UpdatesGalleryRecord {
  /** Counts one page operation until `endOperation`, as a running sale would. */
  beginOperation(): void;
  endOperation(): void;
  /** Asks for the installation as the button would, even while the button is off. */
  install(): Promise<void>;
}

declare global {
  var __updatesGallery: UpdatesGalleryRecord;
}

let operation: Release | null = null;
globalThis.__updatesGallery = {
  beginOperation() {
    operation = operationGuard.begin();
  },
  endOperation() {
    operation?.();
    operation = null;
  },
  install: () => updateController.install(),
};

export function UpdatesGallery() {
  useResolvedTheme();
  // As the terminal's root does while it is paired: the controller follows the download's progress.
  useEffect(() => updateController.start(), []);
  return (
    <div className="orvix-app">
      <main style={{ overflowY: 'auto', padding: 'clamp(8px, 3vw, 32px)' }}>
        <UpdatesSection />
      </main>
    </div>
  );
}
