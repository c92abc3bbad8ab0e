import { afterFirstFrame } from './firstFrame';

// The page's entry. The shell's start-up logo gets its frame before the application's code is fetched:
// parsing that code would hold the frame back.
void afterFirstFrame().then(() => import('./main'));
