// The terminal's presentation settings and its banner strip, for the browser tests. Chosen by the query:
// ?presentation=settings (the form and the banner editor on an administrator's workspace) or
// ?presentation=carousel&banners=N (the strip with N banners drawn here, on the ordering menu).
import { useEffect, useState } from 'react';
import { isOrvixBannerImage, type OrvixBanner, type OrvixPresentation } from '../../src/domain';
import { appModeStore } from '../../src/shell';
import { BannerCarousel, OrvixBannerSettings, OrvixPresentationForm } from '../../src/terminal/presentation';
import { useResolvedTheme } from '../../src/ui';
import { Workspace } from '../../src/workspace';
import { createMemoryRepository } from '../../src/workspace/testing/memoryRepository';
import { testSnapshot } from '../../src/workspace/testing/snapshots';

const BANNER_WIDTH = 1600;
const BANNER_HEIGHT = 800;
const BANNER_QUALITY = 0.8;
const DEFAULT_BANNER_COUNT = 3;
const BANNER_COLOURS = [
  ['#7928f5', '#f54e8b'],
  ['#0f766e', '#84cc16'],
  ['#b45309', '#facc15'],
  ['#1d4ed8', '#22d3ee'],
  ['#9f1239', '#fb923c'],
] as const;

interface PresentationGalleryRecord {
  /** The presentation the workspace holds now. */
  stored(): OrvixPresentation | undefined;
}

declare global {
  var __presentationGallery: PresentationGalleryRecord;
}

const params = new URLSearchParams(location.search);
const view = params.get('presentation');
export const presentationGalleryChosen = view === 'settings' || view === 'carousel';

/** A banner drawn on a canvas: a gradient with its number, so the pictures show which one is current. */
function drawnBanner(position: number): OrvixBanner {
  const canvas = document.createElement('canvas');
  canvas.width = BANNER_WIDTH;
  canvas.height = BANNER_HEIGHT;
  const context = canvas.getContext('2d')!;
  const [from, to] = BANNER_COLOURS[position % BANNER_COLOURS.length]!;
  const gradient = context.createLinearGradient(0, 0, BANNER_WIDTH, BANNER_HEIGHT);
  gradient.addColorStop(0, from);
  gradient.addColorStop(1, to);
  context.fillStyle = gradient;
  context.fillRect(0, 0, BANNER_WIDTH, BANNER_HEIGHT);
  context.fillStyle = '#ffffff';
  context.font = 'bold 220px sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(`Banner ${position + 1}`, BANNER_WIDTH / 2, BANNER_HEIGHT / 2);
  const image = canvas.toDataURL('image/jpeg', BANNER_QUALITY);
  if (!isOrvixBannerImage(image)) throw new Error('the drawn banner breaks the banner rule');
  return { id: crypto.randomUUID(), image, description: `Promoción ${position + 1}` };
}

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
