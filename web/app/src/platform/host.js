// platform/ — what the page stands on: the host's bridge and what the page's
// head handed over (this module, the only one that touches either), the
// translator's text wrappers (lang.js), long work in slices of the page thread
// (time_slices.js), the redraw a lower floor asks of the views (redraw.js) and
// failures with a kind (failure.js). It imports nothing of the page's other folders.
//
// The page's only way to the desktop host: the bridge object the host places
// into the page, wrapped so that the rest of the page never touches it directly.
// A call that fails rejects with a failure of failure.js: decide by its kind
// (`failureKind`), show it as text.

import { KINDS, failure } from './failure.js';

const win = () => (typeof window !== 'undefined' ? window : globalThis);
const bridge = () => win().pellumHost;

// What the page's head (index.html) started before the modules loaded — the
// stored workspace's read, the host's first answers, the boot screen's timer —
// left on the page's entry object as `window.pellumPage.early` (page_entry.js
// carries it over when it publishes the entry). Each is taken once, by name.
export function handedOver(name) {
  const early = win().pellumPage?.early;
  if (!early || !(name in early)) return undefined;
  const value = early[name];
  delete early[name];
  return value;
}

// The translator (web/app/i18n.js, a classic script of the head), which leaves
// itself on the entry object as `window.pellumPage.i18n`; undefined without it.
// Read at every call, and from the global object itself (the window in the
// page), so that a test may install one late beside a window of its own.
export function translator() {
  return globalThis.pellumPage?.i18n;
}

// Previews fit 2048 px: sharp in the dialog on a HiDPI screen, small to send.
export const PREVIEW_EDGE = 2048;

// Calls made and not yet answered.
let pending = 0;

export const T = {
  on: !!bridge(),
  // `texts`: large strings (a whole document) passed as they are, each the
  // argument of its name.
  invoke(command, args, texts) {
    const host = bridge();
    if (!host) return Promise.reject(failure(KINDS.unavailable, '桌面端不可用'));
    const answer = texts === undefined ? host.invoke(command, args || {}) : host.invoke(command, args || {}, texts);
    pending += 1;
    // Counted down before any caller hears the answer.
    const settled = () => {
      pending -= 1;
    };
    Promise.resolve(answer).then(settled, settled);
    return answer;
  },
  // How many calls wait for their answer (an archiving still copying, a dialog open).
  pending() {
    return pending;
  },
  // Files dragged onto the window from another program: `fn` gets each drag
  // event; returns the unsubscribe function, or null without the host.
  onDragDrop(fn) {
    const host = bridge();
    return host && typeof host.onDragDrop === 'function' ? host.onDragDrop(fn) : null;
  },
  src(path) {
    const host = bridge();
    return host ? host.convertFileSrc(path) : '';
  },
  // Reduced copies the host makes of an image file (see the file source's
  // address forms): a thumbnail fitting `edge` px, a preview of one page, and
  // the image's size, bit depth and page count as JSON.
  thumb(path, edge) {
    const base = this.src(path);
    return base && `${base}?thumb=${edge}`;
  },
  preview(path, page = 1) {
    const base = this.src(path);
    return base && `${base}?preview=${PREVIEW_EDGE}&page=${page}`;
  },
  imageInfo(path) {
    const base = this.src(path);
    return base && `${base}?info`;
  },
};
