// Redraws wait for a held press to end. The web view sends no click at all
// when the element pressed is gone by the release, so a redraw that lands
// between press and release (a thumbnail arriving, a batch landing, a chat
// reply) would swallow the click on whatever it replaced: the researcher
// clicks the eye and nothing happens. While a press that began inside a
// redrawn region is held, that region's redraws are kept; they run once the
// release's click has been handled.

let pressed = null; // the element the held press began on
const waiting = new Set(); // redraws kept for the release

function release() {
  if (!pressed) return;
  pressed = null;
  // The click follows the release in the same task: run after it.
  setTimeout(flush, 0);
}

function flush() {
  if (pressed) return;
  const redraws = [...waiting];
  waiting.clear();
  for (const redraw of redraws) redraw();
}

let watched = null;

// Follows the presses in `doc` (once per page load). A release that never
// comes (the button let go outside any window the page hears from) counts as
// one on the next pointer move without a button held, or when the window
// loses the focus.
export function watchPresses(doc = globalThis.document, win = globalThis.window) {
  if (!doc || watched === doc) return;
  watched = doc;
  doc.addEventListener('pointerdown', (ev) => { pressed = ev.target || null; }, true);
  doc.addEventListener('pointerup', release, true);
  doc.addEventListener('pointercancel', release, true);
  doc.addEventListener('pointermove', (ev) => { if (!ev.buttons) release(); }, true);
  win?.addEventListener?.('blur', release);
}

// True while a press that began on something inside one of `regions` (not on
// a region itself: its scroll bar is not redrawn) is held; `redraw` then runs
// after the release instead, once however often it was asked for.
export function deferWhilePressed(regions, redraw) {
  if (!pressed) return false;
  const inside = regions.some((r) => r && r !== pressed && typeof r.contains === 'function' && r.contains(pressed));
  if (!inside) return false;
  waiting.add(redraw);
  return true;
}
