import { fileURLToPath } from 'node:url';
import { mergeConfig } from 'vite';
import serviceProbe from './vite.config.ts';

// The ordering test's probe: built as the service probe is, from its own entry.
export default mergeConfig(serviceProbe, {
  build: {
    lib: {
      entry: fileURLToPath(new URL('./orderingProbe.ts', import.meta.url)),
      fileName: () => 'ordering-probe.js',
    },
  },
});
