import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

// The start-up screen is in the page's shell itself, its logo drawn inline, so the window's first
// frame shows it before the stylesheet's images or any script arrive; React replaces it with the
// same screen. The logo files are preloaded so React's copy of them is drawn at once.
export const SPLASH_LOGOS = { light: '/brand/orvix-vertical-color.svg', dark: '/brand/orvix-vertical-white.svg' } as const;
export const STATIC_SPLASH_CLASS = 'zelto-startup-static';

const PUBLIC_DIR = resolve(import.meta.dirname, '../public');
const BACKGROUND = { light: '#f8f7fc', dark: '#0c0a13' } as const;

// Each inline copy gets its own ids: two drawings in one document must not share them.
function inlineLogo(theme: keyof typeof SPLASH_LOGOS): string {
  const svg = readFileSync(resolve(PUBLIC_DIR, SPLASH_LOGOS[theme].slice(1)), 'utf8').trim();
  return svg
    .replaceAll(/id="([^"]+)"/g, `id="splash-${theme}-$1"`)
    .replaceAll(/url\(#([^)]+)\)/g, `url(#splash-${theme}-$1)`)
    .replace('<svg ', `<svg class="zelto-startup-logo zelto-startup-logo-${theme}" aria-hidden="true" `);
}

export function staticSplash(): string {
  // The theme is the system's until the page has read the stored one.
  const style =
    `<style>.${STATIC_SPLASH_CLASS}{position:fixed;inset:0;background:${BACKGROUND.light}}` +
    `.${STATIC_SPLASH_CLASS} .zelto-startup-logo{position:absolute;top:50%;left:50%;width:190px;height:190px;` +
    `max-width:60vw;transform:translate(-50%,-50%)}.zelto-startup-logo-dark{display:none}` +
    `@media (prefers-color-scheme: dark){.${STATIC_SPLASH_CLASS}{background:${BACKGROUND.dark}}` +
    `.zelto-startup-logo-light{display:none}.zelto-startup-logo-dark{display:block}}</style>`;
  return `<section class="${STATIC_SPLASH_CLASS}" aria-hidden="true">${inlineLogo('light')}${inlineLogo('dark')}</section>${style}`;
}

export function startupSplash(): Plugin {
  return {
    name: 'quolvane-startup-splash',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => ({
        html: html.replace('<div id="root"></div>', `<div id="root">${staticSplash()}</div>`),
        tags: Object.values(SPLASH_LOGOS).map((href) => ({
          tag: 'link',
          attrs: { rel: 'preload', as: 'image', href, type: 'image/svg+xml' },
          injectTo: 'head' as const,
        })),
      }),
    },
  };
}
