// The terminal's presentation settings and its banner strip, for the browser tests. Chosen by the query:
// ?presentation=settings (the form and the banner editor on an administrator's workspace) or
// ?presentation=carousel&banners=N (the strip with N banners drawn here, on the ordering menu).
import { useEffect, useState } from 'react';
import type { OrvixPresentation } from '../../src/domain';
import { appModeStore } from '../../src/shell';
import { BannerCarousel, OrvixBannerSettings, OrvixPresentationForm } from '../../src/terminal/presentation';
import { useResolvedTheme } from '../../src/ui';
import { Workspace } from '../../src/workspace';
import { createMemoryRepository } from '../../src/workspace/testing/memoryRepository';
import { testSnapshot } from '../../src/workspace/testing/snapshots';
import { drawnBanner } from './drawnBanner';

interface PresentationGalleryRecord {
  /** The presentation the workspace holds now. */
  stored(): OrvixPresentation | undefined;
}

declare global {
  var __presentationGallery: PresentationGalleryRecord;
}

const DEFAULT_BANNER_COUNT = 3;

const params = new URLSearchParams(location.search);
const view = params.get('presentation');
export const presentationGalleryChosen = view === 'settings' || view === 'carousel';

function CarouselView() {
  const count = Number(params.get('banners') ?? DEFAULT_BANNER_COUNT);
  const [banners] = useState(() => Array.from({ length: count }, (_, position) => drawnBanner(position)));
  return (
    <div className="orvix-app">
      <main className="orvix-workspace">
        <section className="orvix-menu" aria-label="Menú">
          <BannerCarousel banners={banners} />
          <div className="orvix-menu-intro">
            <h1>Arma tu pedido</h1>
            <p>Elige tus productos y revisa tu pedido.</p>
          </div>
        </section>
      </main>
    </div>
  );
}

const workspace = new Workspace(createMemoryRepository(testSnapshot()), () => testSnapshot());
globalThis.__presentationGallery = { stored: () => workspace.store.getState().snapshot?.orvixConfig };

function SettingsView() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    void workspace.initialize().then(() => {
      appModeStore.setState({ activeWorkspace: workspace });
      setReady(true);
    });
  }, []);
  return (
    <div className="orvix-app">
      <div className="orvix-app-settings">
        <div className="orvix-app-settings-body">
          {ready ? (
            <section className="settings-section">
              <OrvixPresentationForm />
              <OrvixBannerSettings />
            </section>
          ) : null}
        </div>
      </div>
    </div>
  );
}

export function PresentationGallery() {
  useResolvedTheme();
  return view === 'carousel' ? <CarouselView /> : <SettingsView />;
}
