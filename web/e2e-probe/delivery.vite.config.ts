import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The delivery test's probe of real page code: one ES module, built only into
// test builds (tools/embed-assets), never into the page.
export default defineConfig({
  publicDir: false,
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    lib: {
      entry: fileURLToPath(new URL('./deliveryProbe.ts', import.meta.url)),
      formats: ['es'],
      fileName: () => 'delivery-probe.js',
    },
    emptyOutDir: false,
    target: 'es2022',
  },
});
