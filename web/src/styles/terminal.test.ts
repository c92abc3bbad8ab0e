import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PAGE_FONTS, PAGE_FONT_LICENCE } from '../../vite/pageFonts';
import { SPLASH_LOGOS, STATIC_SPLASH_CLASS } from '../../vite/startupSplash';
import { parseCssRules, type CssRule } from './testing';

const WEB_DIR = resolve(__dirname, '../..');
const WINDOW_CONFIG = resolve(WEB_DIR, '../src/lib/app_config.json');
const sheet = parseCssRules(readFileSync(resolve(__dirname, 'terminal.css'), 'utf8'));

const LIGHT = ':root';
const DARK = ":root[data-theme='dark']";
const DOCKED = '@media (max-width: 1099px), (orientation: portrait)';
const WIDE_LANDSCAPE = '@media (min-width: 1450px) and (orientation: landscape)';
const WIDE_PORTRAIT = '@media (orientation: portrait) and (min-width: 700px)';
const PORTRAIT = '@media (orientation: portrait)';
const NARROW = '@media (max-width: 600px)';
const REDUCED_MOTION = '@media (prefers-reduced-motion: reduce)';

/** The value the last rule of a context gives a property of a selector, as the cascade would pick it. */
function valueOf(context: string, selector: string, property: string): string | undefined {
  const rules = sheet.filter((rule: CssRule) => rule.context === context && rule.selectors.includes(selector));
  return rules.map((rule) => rule.declarations.get(property)).filter((value) => value !== undefined).at(-1);
}

// name, light value, dark value (null: the dark theme keeps the light one)
const TOKENS: [string, string, string | null][] = [
  ['--background', '#f8f7fc', '#0c0a13'],
  ['--surface', '#fff', '#100e19'],
  ['--surface-muted', '#f3effa', '#171421'],
  ['--surface-raised', '#fdfbff', '#211c2e'],
  ['--foreground', '#171126', '#f8f7ff'],
  ['--muted-foreground', '#625875', '#b9b1ca'],
  ['--subtle-foreground', '#81768e', '#9386a8'],
  ['--border', '#e0d7ef', '#30283e'],
  ['--border-strong', '#cfc0e5', '#4b3e5d'],
  ['--input', '#fdfbff', '#191521'],
  ['--accent', '#7928f5', '#7928f5'],
  ['--accent-text', '#6819da', '#bb8aff'],
  ['--accent-foreground', '#fff', '#fff'],
  ['--accent-hover', '#6417da', '#8e43fb'],
  ['--accent-soft', '#eee3ff', '#2f194a'],
  ['--accent-end', '#9139ff', '#952eff'],
  ['--highlight', '#a56aff', '#b780ff'],
  ['--total-surface', '#eee4fb', '#2a173c'],
  ['--success', '#087b45', '#00c977'],
  ['--success-surface', '#e0f7eb', '#132b24'],
  ['--danger', '#b4254d', '#ff8da9'],
  ['--danger-surface', '#fcebf0', '#391a28'],
  ['--warning', '#8a5b13', '#eebf6a'],
  ['--overlay', '#0c061a8f', '#030108ba'],
  ['--shadow', '0 18px 80px #26143c30', '0 18px 80px #0009'],
  ['--button-glow', '#7928f51a', '#7928f540'],
  ['--paper', '#fff', null],
  ['--paper-ink', '#19131f', null],
  ['color-scheme', 'light', 'dark'],
];

const CLASSES = [
  'orvix-app', 'orvix-header', 'orvix-brand', 'orvix-business', 'orvix-header-actions', 'orvix-help-button',
  'orvix-language', 'orvix-icon-button', 'orvix-demo-badge', 'orvix-feedback', 'orvix-availability',
  'orvix-workspace', 'orvix-menu', 'orvix-menu-intro', 'orvix-fulfillment', 'orvix-filter-row', 'orvix-categories',
  'orvix-search', 'orvix-product-grid', 'orvix-product', 'orvix-product-info', 'orvix-product-actions',
  'orvix-product-add', 'orvix-product-count', 'orvix-product-unavailable', 'orvix-more', 'orvix-menu-empty',
  'orvix-empty-order', 'orvix-suite', 'orvix-dock-suite', 'orvix-order-panel', 'orvix-order-heading',
  'orvix-expand-order', 'orvix-order-fulfillment', 'orvix-order-detail', 'orvix-order-lines', 'orvix-line-name',
  'orvix-quantity', 'orvix-line-total', 'orvix-note-button', 'orvix-order-note', 'orvix-order-bottom',
  'orvix-total-row', 'orvix-currency', 'orvix-pricing-error', 'orvix-primary', 'orvix-secondary', 'orvix-pay-button',
  'orvix-cancel-button', 'orvix-text-button', 'orvix-operator-link', 'orvix-dialog-overlay', 'orvix-dialog',
  'orvix-dialog-heading', 'orvix-dialog-actions', 'orvix-help-copy', 'orvix-note-field', 'orvix-result',
  'orvix-result-mark', 'orvix-eyebrow', 'orvix-order-number', 'orvix-counter-location', 'orvix-receipt',
  'orvix-checkout', 'orvix-checkout-back', 'orvix-checkout-card', 'orvix-checkout-total', 'orvix-checkout-options',
  'orvix-checkout-pending', 'orvix-checkout-hint', 'orvix-checkout-error', 'orvix-checkout-assistance', 'orvix-banner', 'orvix-banner-image',
  'orvix-banner-slide', 'orvix-banner-controls', 'orvix-banner-dots', 'orvix-activation', 'orvix-app-settings',
  'orvix-app-close', 'orvix-activation-card', 'orvix-app-brand', 'orvix-pairing-input', 'orvix-app-error',
  'orvix-app-settings-body', 'orvix-unavailable', 'orvix-window-change', 'orvix-settings', 'orvix-unlock-form', 'orvix-settings-heading',
  'orvix-pin-fields', 'orvix-pin-field', 'orvix-settings-actions', 'orvix-pin-ready', 'orvix-recovery-cases',
  'orvix-recovery-case-heading', 'orvix-presentation-form', 'orvix-presentation-toggle', 'orvix-presentation-actions',
  'orvix-banner-settings', 'orvix-banner-drafts', 'orvix-banner-draft-fields', 'orvix-banner-actions', 'orvix-file-button',
  'orvix-device-settings', 'orvix-device-heading', 'orvix-device-actions', 'orvix-device-capacity',
  'orvix-device-list', 'orvix-device-state', 'orvix-pairing-code', 'orvix-official-logo', 'orvix-official-logo-light',
  'orvix-official-logo-dark', 'orvix-official-logo-vertical', 'button', 'button-primary', 'button-outline',
  'button-ghost', 'button-danger', 'button-icon', 'button-small', 'dialog-overlay', 'dialog-content', 'dialog-wide',
  'dialog-header', 'field-hint', 'settings-section', 'field-label', 'form-grid', 'form-error', 'acknowledgement',
  'dialog-actions', 'zelto-updates', 'zelto-update-hint', 'zelto-update-preference', 'zelto-update-actions',
  'zelto-update-progress', 'zelto-update-notes', 'product-thumbnail', 'sr-only', 'zelto-startup',
  'zelto-startup-entering', 'zelto-startup-leaving', 'zelto-startup-logo', 'is-slow', 'has-error',
  'zelto-startup-loader', 'zelto-startup-suite', 'zelto-startup-suite-wordmark', 'zelto-startup-error',
];

describe('design tokens', () => {
  it.each(TOKENS)('%s is %s in the light theme and %s in the dark one', (name, light, dark) => {
    expect(valueOf('', LIGHT, name)).toBe(light);
    expect(valueOf('', DARK, name)).toBe(dark ?? undefined);
  });

  it('the themes define nothing beyond the token table', () => {
    const names = new Set(TOKENS.map(([name]) => name));
    for (const selector of [LIGHT, DARK]) {
      const rule = sheet.find((candidate) => candidate.context === '' && candidate.selectors.join() === selector);
      expect([...(rule?.declarations.keys() ?? [])].filter((name) => !names.has(name))).toEqual([]);
    }
  });
});

describe('the window that shows the sheet', () => {
  const config = JSON.parse(readFileSync(WINDOW_CONFIG, 'utf8')) as {
    windows: { backgroundColor: number[] }[];
    contentSecurityPolicy: string[][];
  };

  it('its background colour is the dark background, so no seam shows while the page loads', () => {
    const [red, green, blue] = config.windows[0]?.backgroundColor ?? [];
    const hex = `#${[red, green, blue].map((channel) => (channel ?? 0).toString(16).padStart(2, '0')).join('')}`;
    expect(valueOf('', DARK, '--background')).toBe(hex);
  });

  it('its policy lets the page serve its own stylesheet, fonts and pictures', () => {
    const sources = new Map(config.contentSecurityPolicy.map(([directive, ...allowed]) => [directive, allowed]));
    for (const directive of ['style-src', 'font-src', 'img-src']) expect(sources.get(directive)).toContain("'self'");
  });
});

describe('font faces', () => {
  const faces = sheet.filter((rule) => rule.selectors[0] === '@font-face');

  it('four Euclid faces, one page file each, all swapped in', () => {
    expect(faces.map((face) => [face.declarations.get('font-weight'), face.declarations.get('src')])).toEqual(
      PAGE_FONTS.map((font) => [String(font.weight), `url('${font.path}') format('woff2')`]),
    );
    for (const face of faces) {
      expect(face.declarations.get('font-family')).toBe('Euclid');
      expect(face.declarations.get('font-display')).toBe('swap');
    }
  });

  it('the screens write with Euclid, then Segoe UI, then the generic sans-serif', () => {
    expect(valueOf('', 'body', 'font-family')).toBe("Euclid, 'Segoe UI', sans-serif");
  });
});

describe('classes', () => {
  const classNames = new Set(sheet.flatMap((rule) => rule.selectors.flatMap((s) => s.match(/\.[a-z][a-z0-9-]*/g) ?? [])));

  it('every class of the screens is styled', () => {
    expect(CLASSES.filter((name) => !classNames.has(`.${name}`))).toEqual([]);
  });

  it('every terminal class the sheet styles is one the screens use', () => {
    const known = new Set(CLASSES.map((name) => `.${name}`));
    const extra = [...classNames].filter((name) => name.startsWith('.orvix-') && !known.has(name));
    expect(extra).toEqual([]);
  });
});

// context, selector, property, value
const TOUCH_TARGETS: [string, string, string, string][] = [
  ['', '.orvix-quantity button', 'width', '44px'],
  ['', '.orvix-quantity button', 'height', '44px'],
  ['', '.orvix-product-add', 'width', '44px'],
  ['', '.orvix-product-add', 'height', '44px'],
  ['', '.orvix-text-button', 'min-height', '44px'],
  ['', '.orvix-cancel-button', 'min-height', '44px'],
  ['', '.orvix-banner-controls button', 'min-width', '44px'],
  ['', '.orvix-banner-controls button', 'min-height', '44px'],
  ['', '.orvix-feedback button', 'min-width', '44px'],
  ['', '.orvix-feedback button', 'min-height', '44px'],
  ['', '.orvix-help-button', 'min-height', '48px'],
  ['', '.orvix-icon-button', 'width', '48px'],
  ['', '.orvix-operator-link', 'min-height', '48px'],
  ['', '.orvix-categories button', 'min-height', '49px'],
  [NARROW, '.orvix-categories button', 'min-height', '45px'],
  ['', '.orvix-primary', 'min-height', '58px'],
  ['', '.orvix-secondary', 'min-height', '58px'],
  ['', '.orvix-fulfillment button', 'min-height', '64px'],
  [DOCKED, '.orvix-fulfillment button', 'min-height', '66px'],
  [NARROW, '.orvix-fulfillment button', 'min-height', '54px'],
  ['', '.orvix-primary.orvix-pay-button', 'min-height', '72px'],
  [DOCKED, '.orvix-primary.orvix-pay-button', 'min-height', '66px'],
  [WIDE_PORTRAIT, '.orvix-primary.orvix-pay-button', 'min-height', '76px'],
  [NARROW, '.orvix-primary.orvix-pay-button', 'min-height', '56px'],
  ['@media (pointer: coarse)', '.button', 'min-height', '46px'],
];

// context, selector, property, value
const LAYOUT: [string, string, string, string][] = [
  ['', '.orvix-workspace', 'grid-template-columns', 'minmax(0, 1fr) minmax(360px, 37.5%)'],
  [DOCKED, '.orvix-workspace', 'grid-template-columns', 'minmax(0, 1fr)'],
  [DOCKED, '.orvix-workspace', 'padding', '0'],
  ['', '.orvix-expand-order', 'display', 'none'],
  [DOCKED, '.orvix-expand-order', 'display', 'inline-flex'],
  [DOCKED, '.orvix-order-detail', 'display', 'none'],
  [DOCKED, '.orvix-order-panel', 'border-radius', '25px 25px 0 0'],
  [DOCKED, '.orvix-demo-badge', 'display', 'none'],
  ['', '.orvix-product-grid', 'grid-template-columns', 'repeat(3, minmax(0, 1fr))'],
  [DOCKED, '.orvix-product-grid', 'grid-template-columns', 'repeat(2, minmax(0, 1fr))'],
  [WIDE_LANDSCAPE, '.orvix-order-lines > li', 'grid-template-columns', '80px minmax(0, 1fr) auto auto'],
  ['', '.orvix-banner', 'display', 'none'],
  [PORTRAIT, '.orvix-banner', 'display', 'block'],
  ['', '.orvix-banner', 'height', '24dvh'],
  ['', '.orvix-dock-suite', 'display', 'none'],
  [WIDE_PORTRAIT, '.orvix-dock-suite', 'display', 'flex'],
  [WIDE_PORTRAIT, '.orvix-menu .orvix-suite', 'display', 'none'],
  [NARROW, '.orvix-language', 'display', 'none'],
  [NARROW, '.orvix-pin-fields', 'grid-template-columns', '1fr'],
  ['@media (max-width: 620px)', '.orvix-banner-drafts > li', 'grid-template-columns', 'minmax(0, 1fr)'],
  ['@media (max-width: 560px)', '.orvix-app-settings-body', 'padding', '18px'],
  ['@media (max-width: 1050px)', '.form-grid', 'grid-template-columns', '1fr'],
  ['@media (max-height: 820px)', '.dialog-header', 'padding', '13px 20px'],
  ['', '.orvix-official-logo img', 'aspect-ratio', '1067.66 / 354.35'],
  ['', ":root[data-theme='dark'] .orvix-official-logo .orvix-official-logo-light", 'display', 'none'],
  ['', ":root[data-theme='dark'] .orvix-official-logo .orvix-official-logo-dark", 'display', 'block'],
  ['', '.zelto-startup-suite-wordmark', 'mask', "url('/brand/quolvane-light.svg') center / contain no-repeat"],
  [REDUCED_MOTION, '*', 'transition', 'none !important'],
  [REDUCED_MOTION, '*', 'animation', 'none !important'],
  [REDUCED_MOTION, '.zelto-startup.is-slow .zelto-startup-logo', 'transform', 'translate(-50%, -50%)'],
  [REDUCED_MOTION, '.orvix-banner-slide', 'transition', 'none'],
];

describe('window sizes, orientation and motion', () => {
  it.each(TOUCH_TARGETS)('%s %s: %s %s', (context, selector, property, value) => {
    expect(valueOf(context, selector, property)).toBe(value);
  });

  it.each(LAYOUT)('%s %s: %s %s', (context, selector, property, value) => {
    expect(valueOf(context, selector, property)).toBe(value);
  });
});

// The page's own pictures: path and, for logos, the shape the screens lay them out in.
const HORIZONTAL = 1067.66 / 354.35;
const PICTURES: [string, number | null][] = [
  ['/images/product-placeholder.svg', null],
  ['/brand/orvix-color.svg', HORIZONTAL],
  ['/brand/orvix-white.svg', HORIZONTAL],
  ['/brand/orvix-vertical-color.svg', 1],
  ['/brand/orvix-vertical-white.svg', 1],
  ['/brand/quolvane-light.svg', null],
  ['/brand/quolvane-dark.svg', null],
  ['/brand/quolvane-thermal-black.svg', null],
  ['/brand/zelto-app-icon.svg', 1],
  ['/brand/zelto-horizontal-color.svg', null],
  ['/brand/zelto-horizontal-white.svg', null],
  ['/brand/zelto-vertical-color.svg', null],
  ['/brand/zelto-vertical-white.svg', null],
  ['/brand/zelto-isotype.svg', null],
];
const ICONS = ['/brand/zelto-app-icon.png', '/brand/app-icon.png'];
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const BUILD_TIMEOUT_MS = 120_000;

describe('the built page', { timeout: BUILD_TIMEOUT_MS }, () => {
  let out = '';
  const file = (path: string) => readFileSync(join(out, path));

  beforeAll(() => {
    out = mkdtempSync(join(tmpdir(), 'page-build-'));
    execFileSync(process.execPath, [join(WEB_DIR, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'error'], {
      cwd: WEB_DIR,
      stdio: 'pipe',
    });
  }, BUILD_TIMEOUT_MS);

  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it('carries the four faces, byte for byte the open-licence files, and their licence', () => {
    const packageFile = createRequire(import.meta.url).resolve;
    for (const font of [...PAGE_FONTS, PAGE_FONT_LICENCE]) {
      expect(file(font.path).equals(readFileSync(packageFile(font.source))), font.path).toBe(true);
    }
    for (const font of PAGE_FONTS) expect(file(font.path).subarray(0, 4).toString('latin1')).toBe('wOF2');
  });

  it('every address in the built stylesheet is a file of the build, none inlined', () => {
    const styles = readdirSync(join(out, 'assets')).filter((name) => name.endsWith('.css'));
    expect(styles).toHaveLength(1);
    const css = file(`/assets/${styles[0]}`).toString('utf8');
    const urls = [...css.matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g)].map((match) => match[1] ?? '');
    expect([...new Set(urls)].sort()).toEqual([...PAGE_FONTS.map((font) => font.path), '/brand/quolvane-light.svg'].sort());
    for (const url of urls) expect(existsSync(join(out, url)), url).toBe(true);
    expect(css).not.toContain('data:');
  });

  it.each(PICTURES)('%s is an SVG picture of its layout', (path, aspect) => {
    const svg = file(path).toString('utf8');
    expect(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg"')).toBe(true);
    const box = /viewBox="([\d. -]+)"/.exec(svg)?.[1]?.split(' ').map(Number) ?? [];
    expect(box).toHaveLength(4);
    if (aspect !== null) expect((box[2] ?? 0) / (box[3] ?? 1)).toBeCloseTo(aspect, 3);
  });

  it('the shell draws the start-up logo inline, in both themes, and preloads the pictures React shows next', () => {
    const html = file('/index.html').toString('utf8');
    const root = /<div id="root">([\s\S]*?)<\/div>/.exec(html)?.[1] ?? '';
    expect(root.startsWith(`<section class="${STATIC_SPLASH_CLASS}"`)).toBe(true);
    expect([...root.matchAll(/<svg class="([^"]+)"/g)].map((match) => match[1])).toEqual([
      'zelto-startup-logo zelto-startup-logo-light',
      'zelto-startup-logo zelto-startup-logo-dark',
    ]);
    const ids = [...html.matchAll(/ id="([^"]+)"/g)].map((match) => match[1]);
    expect(new Set(ids).size).toBe(ids.length);
    for (const reference of root.matchAll(/url\(#([^)]+)\)/g)) expect(ids).toContain(reference[1]);
    const preloaded = [...html.matchAll(/<link rel="preload" as="image" href="([^"]+)"/g)].map((match) => match[1]);
    expect(preloaded.sort()).toEqual(Object.values(SPLASH_LOGOS).sort());
  });

  it('the window and page icons are square PNG pictures, and the shell links the page icon', () => {
    for (const path of ICONS) {
      const png = file(path);
      expect(png.subarray(0, 8).equals(PNG_SIGNATURE), path).toBe(true);
      expect(png.readUInt32BE(16), path).toBe(png.readUInt32BE(20));
    }
    expect(file('/index.html').toString('utf8')).toContain('<link rel="icon" type="image/png" href="/brand/zelto-app-icon.png" />');
  });
});
