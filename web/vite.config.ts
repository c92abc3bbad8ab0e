import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { pageFonts } from './vite/pageFonts.ts';

// The page is served by the program from its own asset table, so every
// file must be a real file of the build (no inline data URLs for assets).
export default defineConfig({
  plugins: [react(), pageFonts()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      output: {
        // The counter ticket's preparation is loaded on its first print, as a chunk of its own name.
        manualChunks: (id) => (id.endsWith('/src/printing/counterReceipt.ts') ? 'counter-receipt' : undefined),
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    passWithNoTests: false,
    benchmark: { include: ['src/**/*.bench.ts'] },
  },
});
