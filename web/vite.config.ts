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
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    passWithNoTests: false,
    // The property tests and the ones that start the host take seconds; on a busy machine they take more.
    testTimeout: 30_000,
    benchmark: { include: ['src/**/*.bench.ts'] },
  },
});
