import { fileURLToPath } from 'node:url';
import { mergeConfig } from 'vite';
import serviceProbe from './vite.config.ts';

// The delivery test's probe: built as the service probe is, from its own entry.
export default mergeConfig(serviceProbe, {
  build: {
    lib: {
      entry: fileURLToPath(new URL('./deliveryProbe.ts', import.meta.url)),
      fileName: () => 'delivery-probe.js',
    },
  },
});
