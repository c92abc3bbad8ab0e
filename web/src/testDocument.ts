// The document of the page's test files that need one: jsdom, as Vitest's own environment of that name
// builds it, but built by the set-up file once the test worker has reported its start. Vitest gives a
// worker a fixed 60 s to start, and loading jsdom takes a second on an idle machine and half a minute on
// a loaded one; started late, it costs the file that time and never its run.
// A file asks for it with `// @vitest-environment jsdom-after-start` (the name is resolved in the config).
import { builtinEnvironments, type Environment, type EnvironmentReturn } from 'vitest/runtime';

// Left on the global object by the environment for the set-up file: the environment and the set-up
// are loaded by different module loaders of the same worker.
const BUILD_DOCUMENT = Symbol.for('orvix.tests.buildDocument');

type WithDocumentBuild = typeof globalThis & { [BUILD_DOCUMENT]?: () => Promise<void> };

const jsdomAfterStart: Environment = {
  name: 'jsdom-after-start',
  viteEnvironment: 'client',
  setup(global: WithDocumentBuild) {
    let built: EnvironmentReturn | undefined;
    global[BUILD_DOCUMENT] = async () => {
      built = await builtinEnvironments.jsdom.setup(global, {});
    };
    return {
      async teardown(global: WithDocumentBuild) {
        delete global[BUILD_DOCUMENT];
        await built?.teardown(global);
      },
    };
  },
};

export default jsdomAfterStart;

// Builds the document if this worker's environment asked for one: whether it did.
export async function buildTestDocument(): Promise<boolean> {
  const global = globalThis as WithDocumentBuild;
  const build = global[BUILD_DOCUMENT];
  if (!build) return false;
  delete global[BUILD_DOCUMENT];
  await build();
  return true;
}
