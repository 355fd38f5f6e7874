// The read of the stored workspace, started while the rest of the page's script
// is still evaluating and the boot is binding its controls, so that the local
// database's work overlaps theirs. main.js imports this module before any other
// page module; the boot takes the result instead of reading again.

import { loadState } from './store.js';

// Settles with { doc } or { error }: a failed read is reported when the boot asks,
// not as a stray rejection in between.
globalThis.performance?.mark?.('store-read-start');
export const storedWorkspace = loadState().then((doc) => ({ doc }), (error) => ({ error }));
