// Thumbnails of archived image files, made by the host: a small copy per file,
// fetched once and kept as an object URL, so a redraw never reaches the disk
// and never decodes a large original. A file the host cannot decode keeps its
// category badge and is not asked for again while the page lives.

import { extOf } from '../model/archive.js';
import { T } from '../platform/host.js';
import { redrawSoon } from '../platform/redraw.js';

// Tiles are drawn 36 px square and cover-fitted: 96 px gives a 4:3 image's
// short side 72 px, twice the drawn size for HiDPI screens.
export const THUMB_EDGE = 96;

const made = new Map(); // file id -> object URL of the host's copy
const failed = new Set(); // file ids the host could not make a copy of
const asked = new Set(); // file ids whose copy is on its way

const isDrawing = (file) => (file.ext || extOf(file.name || file.path || '')) === 'svg';

// While the workspace's first frame is being made, the copies its drawing asks
// for wait (file id -> its copy's address): each request costs the page thread
// a little, and a first drawing asks for many at once.
let held = null;

// Holds the requests of archived images' copies until `ready` settles, then
// makes them all.
export function holdRequestsUntil(ready) {
  const waiting = new Map();
  held = waiting;
  const release = () => {
    if (held === waiting) held = null;
    for (const [id, url] of waiting) request(id, url);
  };
  Promise.resolve(ready).then(release, release);
}

export function archivedThumbURL(file) {
  // Drawings scale by themselves and are served as they are.
  if (isDrawing(file)) return T.src(file.path);
  if (made.has(file.id)) return made.get(file.id);
  if (failed.has(file.id) || asked.has(file.id)) return '';
  const url = T.thumb(file.path, THUMB_EDGE);
  if (!url) return '';
  asked.add(file.id);
  if (held) held.set(file.id, url);
  else request(file.id, url);
  return '';
}

function request(id, url) {
  fetch(url)
    .then((response) => (response.ok ? response.blob() : Promise.reject(new Error(String(response.status)))))
    .then(
      (blob) => {
        made.set(id, URL.createObjectURL(blob));
        redrawSoon();
      },
      () => failed.add(id),
    )
    .finally(() => asked.delete(id));
}

// For tests: whether the host's copy of a file failed.
export function thumbFailed(fileId) {
  return failed.has(fileId);
}
