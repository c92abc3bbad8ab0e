// Set-up of every page test file. A file that asks for a document gets it here, before anything that
// reads it is loaded, and with it Testing Library, whose waits (findBy*, waitFor) give up after one
// second unless told otherwise. Files without a document do not use Testing Library and skip loading it.
import { buildTestDocument } from './testDocument';
import { SCREEN_WAIT_MS } from './testWaits';

if (await buildTestDocument()) {
  const { configure } = await import('@testing-library/dom');
  configure({ asyncUtilTimeout: SCREEN_WAIT_MS });
}
