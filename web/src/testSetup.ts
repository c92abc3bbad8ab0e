// Set-up of every page test file: Testing Library's waits (findBy*, waitFor) give up after one second
// unless told otherwise.
import { configure } from '@testing-library/dom';
import { SCREEN_WAIT_MS } from './testWaits';

configure({ asyncUtilTimeout: SCREEN_WAIT_MS });
