import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { pageFonts } from './vite/pageFonts.ts';
import { startupSplash } from './vite/startupSplash.ts';
import { PAGE_PROBES_VARIABLE, probeBuild } from './e2e-probe/pageProbes.ts';
import { SCREEN_POLL_MS, SCREEN_WAIT_MS } from './src/testWaits.ts';

// Modules loaded on demand whose chunk keeps a fixed name. Only the file is named: a chunk given its
// modules by hand would also take the code they share with the start, and be loaded with it.
const namedChunks: Record<string, string> = {
  '/src/printing/receiptRenderer.ts': 'receipt-renderer',
};

function namedChunk(id: string | null): string | undefined {
  const path = id?.replaceAll('\\', '/');
  const entry = Object.entries(namedChunks).find(([suffix]) => path?.endsWith(suffix));
  return entry?.[1];
}

const probes = probeBuild(process.env[PAGE_PROBES_VARIABLE] === '1');
const probeFileNames = probes.output.chunkFileNames;

function chunkFileNames(chunk: { facadeModuleId: string | null; moduleIds: readonly string[]; name: string }): string {
  const name = namedChunk(chunk.facadeModuleId);
  if (name) return `assets/${name}-[hash].js`;
  return typeof probeFileNames === 'function' ? probeFileNames(chunk as Parameters<typeof probeFileNames>[0]) : 'assets/[name]-[hash].js';
}

// The page is served by the program from its own asset table, so every
// file must be a real file of the build (no inline data URLs for assets).
export default defineConfig({
  plugins: [react(), pageFonts(), startupSplash(), ...probes.plugins],
  define: probes.define,
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: { output: { ...probes.output, chunkFileNames } },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    passWithNoTests: false,
    // The property tests and the ones that start the host take seconds; on a busy machine or one of
    // two cores they take many more. The limits only guard against a hang.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    // Waits for a screen or a store to show a step: Testing Library's in the set-up, expect.poll's here.
    setupFiles: ['src/testSetup.ts'],
    // The environment of the files that need a document (src/testDocument.ts); Vitest looks a file's
    // environment up by this package name.
    alias: { 'vitest-environment-jsdom-after-start': fileURLToPath(new URL('src/testDocument.ts', import.meta.url)) },
    expect: { poll: { timeout: SCREEN_WAIT_MS, interval: SCREEN_POLL_MS } },
    benchmark: { include: ['src/**/*.bench.ts'] },
  },
});
