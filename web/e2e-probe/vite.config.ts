import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The window test's probe of real page code: one ES module, built only into
// test builds (tools/embed-assets), never into the page.
export default defineConfig({
  publicDir: false,
  // Library builds leave this to the consumer; the window is that consumer.
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    lib: {
      entry: fileURLToPath(new URL('./serviceProbe.ts', import.meta.url)),
      formats: ['es'],
      fileName: () => 'service-probe.js',
    },
    emptyOutDir: false,
    target: 'es2022',
  },
});
