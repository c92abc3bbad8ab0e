// Test-only page: the terminal's screen parts and shared controls, drawn with the page's stylesheet, so
// the browser tests can measure them and take pictures. The query chooses theme and dialogs.
import { Accessibility, ArrowRight, ChevronLeft, ChevronRight, ChevronUp, CircleHelp, Languages, Minus, NotebookPen, Plus, Search, ShoppingBag, X } from 'lucide-react';
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from '../../src/shell';
import { ScopedStorage } from '../../src/persistence';
import { ProductThumbnail } from '../../src/workspace';
import './printingLab';
import {
  Button,
  OperatorUnlockDialog,
  OrvixLogo,
  preferencesStore,
  useResolvedTheme,
  type OperatorUnlockLock,
  type ThemePreference,
} from '../../src/ui';
import { CheckoutGallery, checkoutGalleryChosen } from './checkout';
import { PRINTER_SECTION_QUERY, PrinterSettingsGallery } from './printerSettings';
import { PresentationGallery, presentationGalleryChosen } from './presentation';
import { OrderingGallery, orderingGalleryChosen } from './ordering';
import { UPDATES_SECTION_QUERY, UpdatesGallery } from './updates';
import { StaffScreen } from '../../src/terminal/root/StaffScreen';

// Whatever stylesheet the page carries, except the start screen's stand-in.
import.meta.glob('../../src/**/*.css', { eager: true });

const WRONG_PIN_TEXT = 'El PIN no es correcto.';
const GALLERY_PIN = '123456';
const STAFF_FAILURE_TEXT = 'No se pudo comprobar el estado de esta caja. Revisa la conexión e inténtalo de nuevo.';

const PRODUCTS = [
  { name: 'Café americano', price: '$49.00', image: '/images/americano.webp' },
  { name: 'Capuchino', price: '$69.00', image: '/images/capuchino.webp' },
  { name: 'Croissant', price: '$55.00', image: '/images/croissant.webp' },
  { name: 'Sándwich', price: '$119.00', image: '/images/sandwich.webp' },
  { name: 'Agua mineral', price: '$35.00', image: '/images/agua.webp' },
  { name: 'Latte', price: '$75.00', image: '/images/latte.webp' },
];

const LINES = [
  { name: 'Café americano', quantity: 2, total: '$98.00', image: '/images/americano.webp' },
  { name: 'Latte', quantity: 1, total: '$75.00', image: '/images/latte.webp' },
];

interface GalleryRecord {
  unlocks: string[];
  assists: [string, string][];
  cancels: number;
  scopedRoundTrip(key: string): Promise<unknown>;
  nativeFailure(): Promise<string>;
}

declare global {
  var __gallery: GalleryRecord;
}

const storage = new ScopedStorage();
globalThis.__gallery = {
  unlocks: [],
  assists: [],
  cancels: 0,
  async scopedRoundTrip(key) {
    await storage.save(key, { revision: 1, data: { probe: 'ñ' } }, 0);
    return storage.load(key);
  },
  async nativeFailure() {
    return invoke('gallery_unknown_command').then(
      () => 'resolved',
      (reason: unknown) => (typeof reason === 'string' ? `text:${reason}` : `other:${String(reason)}`),
    );
  },
};

const params = new URLSearchParams(location.search);
preferencesStore.getState().setTheme((params.get('theme') ?? 'system') as ThemePreference);

function Header() {
  return (
    <header className="orvix-header">
      <div className="orvix-brand">
        <OrvixLogo />
      </div>
      <p className="orvix-business">Cafetería La Esquina</p>
      <div className="orvix-header-actions">
        <span className="orvix-demo-badge">Demostración</span>
        <button type="button" className="orvix-help-button" aria-label="Ayuda">
          <CircleHelp aria-hidden="true" />
          <span>Ayuda</span>
        </button>
        <button type="button" className="orvix-language" aria-label="Idioma: español">
          <Languages aria-hidden="true" />
          <span>ES</span>
        </button>
        <button type="button" className="orvix-icon-button" aria-label="Accesibilidad">
          <Accessibility aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}

function Menu() {
  return (
    <section className="orvix-menu" aria-label="Menú">
      <div className="orvix-banner">
        <div className="orvix-banner-image">
          <img className="orvix-banner-slide" data-active="true" src="/images/latte.webp" alt="Latte de temporada" />
        </div>
        <div className="orvix-banner-controls">
          <button type="button" aria-label="Anuncio anterior">
            <ChevronLeft aria-hidden="true" />
          </button>
          <div className="orvix-banner-dots">
            <button type="button" aria-label="Anuncio 1" aria-current="true" />
            <button type="button" aria-label="Anuncio 2" />
          </div>
          <button type="button" aria-label="Anuncio siguiente">
            <ChevronRight aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="orvix-menu-intro">
        <h1>Arma tu pedido</h1>
        <p>Elige tus productos y revisa tu pedido.</p>
      </div>
      <div className="orvix-fulfillment" role="group" aria-label="Forma de entrega">
        <button type="button" aria-pressed="true">Para llevar</button>
        <button type="button" aria-pressed="false">Comer aquí</button>
      </div>
      <div className="orvix-filter-row">
        <div className="orvix-categories" role="group" aria-label="Categorías">
          <button type="button" aria-pressed="true">Todo</button>
          <button type="button" aria-pressed="false">Bebidas</button>
          <button type="button" aria-pressed="false">Alimentos</button>
        </div>
      </div>
      <label className="orvix-search">
        <Search aria-hidden="true" />
        <input type="search" aria-label="Buscar productos" placeholder="Buscar" />
      </label>
      <div className="orvix-product-grid">
        {PRODUCTS.map((product, index) => (
          <button type="button" className="orvix-product" key={product.name} aria-label={`Agregar ${product.name}, ${product.price}`}>
            <ProductThumbnail src={product.image} alt="" />
            <span className="orvix-product-info">
              <strong>{product.name}</strong>
              <span>{product.price}</span>
            </span>
            <span className="orvix-product-actions" aria-hidden="true">
              {index < 2 ? <span className="orvix-product-count">{index + 1}</span> : null}
              <span className="orvix-product-add">
                <Plus />
              </span>
            </span>
          </button>
        ))}
      </div>
      <div className="gallery-controls" style={{ display: 'flex', flexWrap: 'wrap', gap: 12, marginTop: 24 }}>
        <Button>Guardar</Button>
        <Button variant="outline">Revisar</Button>
        <Button variant="ghost">Omitir</Button>
        <Button variant="destructive">Eliminar</Button>
        <Button variant="outline" size="icon" aria-label="Cerrar">
          <X aria-hidden="true" />
        </Button>
        <Button size="sm">Pequeño</Button>
        <button type="button" className="orvix-secondary">Seguir comprando</button>
        <button type="button" className="orvix-text-button">Ver detalles</button>
        <button type="button" className="orvix-operator-link">Acceso del personal</button>
      </div>
      <footer className="orvix-suite">
        <span>Con la tecnología de</span>
        <img src="/brand/quolvane-light.svg" alt="Quolvane" />
      </footer>
    </section>
  );
}

function OrderPanel() {
  return (
    <aside className="orvix-order-panel" aria-label="Tu pedido">
      <div className="orvix-order-heading">
        <ShoppingBag aria-hidden="true" />
        <div>
          <h2>Tu pedido</h2>
          <p>3 productos</p>
        </div>
        <button type="button" className="orvix-expand-order">
          Ver pedido <ChevronUp aria-hidden="true" />
        </button>
      </div>
      <p className="orvix-order-fulfillment">Para llevar</p>
      <div className="orvix-order-detail">
        <ul className="orvix-order-lines">
          {LINES.map((line) => (
            <li key={line.name}>
              <ProductThumbnail src={line.image} alt="" />
              <div className="orvix-line-name">
                <strong>{line.name}</strong>
                <span>Bebidas</span>
              </div>
              <div className="orvix-quantity">
                <button type="button" aria-label={`Quitar uno de ${line.name}`}>
                  <Minus aria-hidden="true" />
                </button>
                <span>{line.quantity}</span>
                <button type="button" aria-label={`Agregar uno de ${line.name}`}>
                  <Plus aria-hidden="true" />
                </button>
              </div>
              <span className="orvix-line-total">{line.total}</span>
            </li>
          ))}
        </ul>
        <button type="button" className="orvix-note-button">
          <NotebookPen aria-hidden="true" /> Agregar nota
        </button>
      </div>
      <div className="orvix-order-bottom">
        <div className="orvix-total-row">
          <span>Total</span>
          <strong>$173.00</strong>
        </div>
        <p className="orvix-currency">Precios en pesos mexicanos (MXN)</p>
        <button type="button" className="orvix-primary orvix-pay-button">
          Pagar <ArrowRight aria-hidden="true" />
        </button>
        <button type="button" className="orvix-cancel-button">Cancelar pedido</button>
        <div className="orvix-dock-suite">
          <span>Con la tecnología de</span>
        </div>
      </div>
    </aside>
  );
}

function CustomerDialog() {
  return (
    <>
      <div className="orvix-dialog-overlay" />
      <div className="orvix-dialog" role="dialog" aria-modal="true" aria-labelledby="gallery-customer-title">
        <div className="orvix-dialog-heading">
          <h2 id="gallery-customer-title">Tu pedido</h2>
          <button type="button" className="orvix-icon-button" aria-label="Cerrar">
            <X aria-hidden="true" />
          </button>
        </div>
        <p className="orvix-help-copy">Revisa tus productos antes de pagar.</p>
      </div>
    </>
  );
}

/** A stand-in lock: one PIN opens, any other is refused; every call is recorded for the tests. */
function useGalleryLock(assistanceRequest: string | null, close: () => void): OperatorUnlockLock {
  const [error, setError] = useState<string | null>(null);
  const check = async (pin: string) => {
    if (pin !== GALLERY_PIN) {
      setError(WRONG_PIN_TEXT);
      throw WRONG_PIN_TEXT;
    }
    close();
  };
  return {
    pending: params.get('pending') === '1',
    error,
    assistanceRequest,
    async unlock(pin) {
      globalThis.__gallery.unlocks.push(pin);
      await check(pin);
    },
    async authorizeAssistance(pin, orderId) {
      globalThis.__gallery.assists.push([pin, orderId]);
      await check(pin);
    },
    cancelUnlock() {
      globalThis.__gallery.cancels += 1;
      close();
    },
  };
}

function Gallery() {
  useResolvedTheme();
  const dialog = params.get('dialog');
  const [unlockShown, setUnlockShown] = useState(dialog === 'unlock' || dialog === 'assist');
  const lock = useGalleryLock(dialog === 'assist' ? 'order-1' : null, () => setUnlockShown(false));
  return (
    <div className="orvix-app">
      <Header />
      <div className="orvix-feedback">
        <span>No se pudo actualizar el menú.</span>
        <button type="button" aria-label="Cerrar aviso">
          <X aria-hidden="true" />
        </button>
      </div>
      <main className="orvix-workspace">
        <Menu />
        <OrderPanel />
      </main>
      {params.get('customer') === '1' ? <CustomerDialog /> : null}
      {unlockShown ? <OperatorUnlockDialog lock={lock} /> : null}
    </div>
  );
}

/** The screen of a terminal that could not start, with the longest thing it shows: a failure. */
function StaffGallery() {
  useResolvedTheme();
  const ignore = () => {};
  return <StaffScreen busy={false} lockPending={false} error={STAFF_FAILURE_TEXT} onRetry={ignore} onOperator={ignore} />;
}

/** The page the query asks for: one screen's own gallery, else the shared controls. */
function ChosenPage() {
  if (orderingGalleryChosen) return <OrderingGallery />;
  if (checkoutGalleryChosen) return <CheckoutGallery />;
  if (params.get('section') === PRINTER_SECTION_QUERY) return <PrinterSettingsGallery />;
  if (presentationGalleryChosen) return <PresentationGallery />;
  if (params.get('section') === UPDATES_SECTION_QUERY) return <UpdatesGallery />;
  if (params.get('screen') === 'staff') return <StaffGallery />;
  return <Gallery />;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ChosenPage />
  </StrictMode>,
);
