// The gallery's printer settings page: the section over the real shell bridge and the page's printer
// store, in a scrolling column as the settings shell shows it.
import { PrinterSettingsSection } from '../../src/terminal/settings';
import { useResolvedTheme } from '../../src/ui';

export const PRINTER_SECTION_QUERY = 'printer';

export function PrinterSettingsGallery() {
  useResolvedTheme();
  return (
    <div className="orvix-app">
      <main className="printer-settings-gallery" style={{ overflowY: 'auto', padding: 'clamp(8px, 3vw, 32px)' }}>
        <PrinterSettingsSection />
      </main>
    </div>
  );
}
