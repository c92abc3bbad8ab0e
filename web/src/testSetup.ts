// Set-up of every page test file: the document, for the files that ask for one, before anything that
// reads it is loaded; Testing Library's waits (findBy*, waitFor) give up after one second unless told
// otherwise.
import { buildTestDocument } from './testDocument';
import { SCREEN_WAIT_MS } from './testWaits';

await buildTestDocument();
const { configure } = await import('@testing-library/dom');
configure({ asyncUtilTimeout: SCREEN_WAIT_MS });
