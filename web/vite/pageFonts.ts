import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';

// The screens name their family Euclid; the faces are the open-licence
// Figtree (latin subset), copied from node_modules under the page's own
// file names, so no font binary lives in the repository.
export const PAGE_FONTS = [
  { path: '/fonts/euclid-regular.woff2', weight: 400, source: '@fontsource/figtree/files/figtree-latin-400-normal.woff2' },
  { path: '/fonts/euclid-medium.woff2', weight: 500, source: '@fontsource/figtree/files/figtree-latin-500-normal.woff2' },
  { path: '/fonts/euclid-semibold.woff2', weight: 600, source: '@fontsource/figtree/files/figtree-latin-600-normal.woff2' },
  { path: '/fonts/euclid-bold.woff2', weight: 700, source: '@fontsource/figtree/files/figtree-latin-700-normal.woff2' },
] as const;

// The faces' licence travels with them.
export const PAGE_FONT_LICENCE = { path: '/fonts/OFL.txt', source: '@fontsource/figtree/LICENSE' } as const;

const resolvePackageFile = createRequire(import.meta.url).resolve;

export function pageFonts(): Plugin {
  const files = [...PAGE_FONTS, PAGE_FONT_LICENCE];
  return {
    name: 'quolvane-page-fonts',
    apply: 'build',
    // The stylesheet refers to the faces by their page paths; they exist only
    // once the bundle is written, so the bundler leaves those references alone.
    config: () => ({ build: { rolldownOptions: { external: PAGE_FONTS.map((font) => font.path) } } }),
    generateBundle() {
      for (const file of files) {
        this.emitFile({ type: 'asset', fileName: file.path.slice(1), source: readFileSync(resolvePackageFile(file.source)) });
      }
    },
  };
}
