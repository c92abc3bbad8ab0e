import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { pageFonts } from '../vite/pageFonts.ts';

// The browser tests' gallery page: the terminal's shared controls on the page's own stylesheet and
// public files. Built only by the browser tests, into a folder of their own.
export default defineConfig({
  // The page's own faces, so the pictures show the text as the terminal draws it.
  plugins: [react(), pageFonts()],
  root: fileURLToPath(new URL('./gallery', import.meta.url)),
  publicDir: fileURLToPath(new URL('../public', import.meta.url)),
  base: '/',
  logLevel: 'warn',
  build: { emptyOutDir: true, assetsInlineLimit: 0, target: 'es2022' },
});
