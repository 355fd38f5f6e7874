// How the parts below the views (the store, the thumbnails) ask for a redraw
// without importing the views: the views register the redraw once, the others
// call redrawSoon when something they answered late has arrived.

let redraw = () => {};

export function onRedrawSoon(fn) {
  redraw = typeof fn === 'function' ? fn : () => {};
}

export function redrawSoon() {
  redraw();
}
