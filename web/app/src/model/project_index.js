// What the views ask of a project on every redraw and every search keystroke,
// kept between calls so that the answer costs no walk over the project's files:
// its files newest first, their search keys, how many there are and their total
// size, and its experiments in date order.
//
// Two things make an index stale. Its file lists changing shape (an experiment
// or a file added, removed or moved; checked per experiment, not per file) drops
// the whole index. A change to the text the views sort and search by (a title,
// a date, a file's name) is announced through noteChange, which the model calls
// for every change it records; it keeps the file list and its figures, and the
// date orders while no experiment's date differs from the one it was sorted
// by. The search keys are kept with the names and titles they were made from,
// and after a change only the keys whose names or title differ are made again:
// a change costs one pass of comparisons, not a new key per file; an index
// made again starts from the keys of the one it replaces.

// Bumped for every change to the document's content.
let generation = 0;

export function noteChange() {
  generation += 1;
}

// How many changes were noted so far: markup kept from an earlier count may be stale.
export function changeCount() {
  return generation;
}

// What a search looks in for one file: archive name, original name and the
// experiment's title run together, lower-cased (the title on its own, so that
// an experiment's files can share its lower-cased title).
const fileText = (f) => `${f.name ?? ''}${f.origName ?? ''}`.toLowerCase();
const titleText = (e) => String(e.title ?? '').toLowerCase();
export const fileKey = (f, e) => fileText(f) + titleText(e);

// Experiments by date, `dir` -1 for newest first and 1 for oldest first;
// Array.prototype.sort is stable, so equal dates keep creation order.
export function sortByDate(exps, dir) {
  return [...exps].sort((a, b) => (a.date < b.date ? -dir : a.date > b.date ? dir : 0));
}

// A file's key, its sources noted at `i` in `sources`.
const SOURCE = 4;
function keyFrom(sources, i, f, title) {
  const k = SOURCE * i;
  sources[k] = f.name;
  sources[k + 1] = f.origName;
  sources[k + 2] = title;
  sources[k + 3] = title[1];
  return fileText(f) + title[1];
}

// The lists an index hands out (files, keys, orders) are shared and not to be
// changed by their callers, yet not frozen: the web view's engine freezes a
// 50,000-entry array in about 120 ms and then reads it ten times as slowly.
const indexes = new WeakMap(); // project -> index
const byPairs = new WeakMap(); // an index's file list -> the index

// Whether the experiments and their file lists are still those `shape` was
// taken from; compares in place so that an unchanged project costs no garbage.
function sameShape(shape, exps) {
  if (shape.length !== exps.length * 5) return false;
  let k = 0;
  for (let i = 0; i < exps.length; i += 1) {
    const e = exps[i];
    const files = e.files || [];
    if (shape[k] !== e || shape[k + 1] !== files || shape[k + 2] !== files.length
      || shape[k + 3] !== files[0] || shape[k + 4] !== files[files.length - 1]) return false;
    k += 5;
  }
  return true;
}

function shapeOf(exps) {
  const shape = [];
  for (const e of exps) {
    const files = e.files || [];
    shape.push(e, files, files.length, files[0], files[files.length - 1]);
  }
  return shape;
}

function filesNewestFirst(exps) {
  const pairs = [];
  for (const e of exps) {
    for (const f of e.files || []) pairs.push([f, e]);
  }
  // Stable: equal times keep the gathering order.
  pairs.sort((a, b) => (b[0].addedAt || 0) - (a[0].addedAt || 0));
  return pairs;
}

// How many files, their total size and the newest one's time, walked over
// the experiments' own lists: the figures above every tab, which need no
// list of pairs.
function fileFigures(exps) {
  let count = 0;
  let bytes = 0;
  let newest = null;
  // Indexed loops: destructuring costs the web view's engine many times as much.
  for (let i = 0; i < exps.length; i += 1) {
    const files = exps[i].files || [];
    for (let j = 0; j < files.length; j += 1) {
      const f = files[j];
      count += 1;
      const { size } = f;
      if (typeof size === 'number') bytes += size;
      // The first of the latest, as the newest-first order puts it.
      if (!newest || (f.addedAt || 0) - (newest.addedAt || 0) > 0) newest = f;
    }
  }
  return { count, bytes, newestAt: newest ? newest.addedAt || 0 : 0 };
}

class ProjectIndex {
  // `earlier`: the index this one replaces, whose keys it starts from.
  constructor(exps, earlier = null) {
    this.exps = exps;
    this.earlier = earlier?.keyList ? earlier : null;
    this.shape = shapeOf(exps);
    // The pairs are gathered when first asked for (a search, the data or
    // record tab): the experiments tab shows only the figures, and a list of
    // pairs costs the page some fifty bytes a file.
    this.pairList = null;
    const figures = fileFigures(exps);
    this.fileCount = figures.count;
    this.bytes = figures.bytes;
    this.newestAt = figures.newestAt;
    this.textAt = generation;
    this.keyList = null;
    this.partKeys = null; // keys made so far by warmKeys, with what they were made from
    // What each key was made from, SOURCE entries per pair: the file's name and
    // original name, its experiment's title entry ([title, lower-cased title],
    // one per experiment, in keyTitles) and the lower-cased title it used.
    this.keySources = null;
    this.keyTitles = null; // experiment -> its title entry
    this.keysChecked = true; // whether no change was noted since the keys were compared with their sources
    this.check = null; // a comparison under way: { next, keys (a copy once one differs), titles (compared) }
    this.orders = new Map(); // dir -> experiments in date order
    this.orderDates = null; // each experiment's date when the orders were made, index for index with exps
    this.ordersChecked = true;
  }

  // The project's files newest first, as [file, experiment] pairs.
  get pairs() {
    if (!this.pairList) {
      this.pairList = filesNewestFirst(this.exps);
      byPairs.set(this.pairList, this);
    }
    return this.pairList;
  }

  // After a change, has the keys and the date orders compared with what they
  // were made from before they are next used.
  catchUp() {
    if (this.textAt === generation) return;
    this.textAt = generation;
    this.keysChecked = false;
    // A comparison under way starts again (keeping the keys it made anew: their
    // sources are already noted as made).
    if (this.check) {
      this.check.next = 0;
      this.check.titles = false;
    }
    this.ordersChecked = false;
  }

  titleEntry(titles, e) {
    let title = titles.get(e);
    if (title === undefined) {
      title = [e.title, titleText(e)];
      titles.set(e, title);
    }
    return title;
  }

  // Makes search keys until `deadline` (performance.now()) or all are made
  // and compared with their sources; returns whether they are. What `keys`
  // would make in one go, in slices that fit between frames.
  warmKeys(deadline = Infinity) {
    this.catchUp();
    if (!this.keyList && this.earlier) this.keysFromEarlier();
    if (!this.keyList) {
      const { pairs } = this;
      if (!this.partKeys) {
        // Grown in order rather than made at full length: the web view's engine
        // keeps a long array made at its length as slow sparse storage.
        this.partKeys = { keys: [], sources: [], titles: new Map(), next: 0 };
      }
      const part = this.partKeys;
      const { keys, sources, titles } = part;
      let i = part.next;
      while (i < pairs.length) {
        keys[i] = keyFrom(sources, i, pairs[i][0], this.titleEntry(titles, pairs[i][1]));
        i += 1;
        if ((i & 255) === 0 && performance.now() > deadline) break;
      }
      part.next = i;
      if (i < pairs.length) return false;
      this.keyList = keys;
      this.keySources = sources;
      this.keyTitles = titles;
      this.partKeys = null;
    }
    return this.keysChecked || this.refreshKeys(deadline);
  }

  // Takes the keys of the index this one replaces for the files it held in
  // the same experiment: both lists are newest first, so one walk along both
  // pairs them up; a file added, or one met out of step (equal times in
  // another order), gets a new key. The keys are then compared with their
  // sources like after any change.
  keysFromEarlier() {
    const old = this.earlier;
    this.earlier = null;
    const { pairs } = this;
    const was = old.pairs;
    const wasKeys = old.keyList;
    const wasSources = old.keySources;
    // Its own title entries: the replaced index may still be asked for keys
    // (through a list kept from before) and would update shared ones.
    const titles = new Map();
    for (const e of this.exps) {
      const title = old.keyTitles.get(e);
      if (title) titles.set(e, [title[0], title[1]]);
    }
    const keys = [];
    const sources = [];
    let j = 0;
    for (let i = 0; i < pairs.length; i += 1) {
      const f = pairs[i][0];
      const e = pairs[i][1];
      const at = f.addedAt || 0;
      while (j < was.length && was[j][0] !== f && (was[j][0].addedAt || 0) > at) j += 1;
      const title = this.titleEntry(titles, e);
      if (j < was.length && was[j][0] === f && was[j][1] === e) {
        const k = SOURCE * i;
        const w = SOURCE * j;
        keys[i] = wasKeys[j];
        sources[k] = wasSources[w];
        sources[k + 1] = wasSources[w + 1];
        sources[k + 2] = title;
        sources[k + 3] = wasSources[w + 3];
        j += 1;
      } else {
        keys[i] = keyFrom(sources, i, f, title);
      }
    }
    this.keyList = keys;
    this.keySources = sources;
    this.keyTitles = titles;
    this.keysChecked = false;
    this.check = null;
  }

  // Makes again, until `deadline`, the keys whose file name, original name or
  // experiment title is no longer the one the key was made from (a change
  // noted while keys were being made in slices included); returns whether all
  // are compared. A new keys array when any key was made again.
  refreshKeys(deadline = Infinity) {
    const { pairs, keySources: sources, keyTitles: titles } = this;
    if (!this.check) this.check = { next: 0, keys: null, titles: false };
    const { check } = this;
    if (!check.titles) {
      check.titles = true;
      titles.forEach((title, e) => {
        if (title[0] === e.title) return;
        title[0] = e.title;
        title[1] = titleText(e);
      });
    }
    let i = check.next;
    while (i < pairs.length) {
      const f = pairs[i][0];
      const k = SOURCE * i;
      if (f.name !== sources[k] || f.origName !== sources[k + 1] || sources[k + 2][1] !== sources[k + 3]) {
        if (!check.keys) check.keys = this.keyList.slice();
        check.keys[i] = keyFrom(sources, i, f, sources[k + 2]);
      }
      i += 1;
      if ((i & 255) === 0 && performance.now() > deadline) break;
    }
    check.next = i;
    if (i < pairs.length) return false;
    if (check.keys) this.keyList = check.keys;
    this.check = null;
    this.keysChecked = true;
    return true;
  }

  get count() {
    return this.fileCount;
  }

  // Search keys, index for index with `pairs`; a new array after a change to
  // the text any of them is made from, in which the unchanged keys are the
  // same strings as before.
  get keys() {
    this.warmKeys();
    return this.keyList;
  }

  byDate(dir) {
    this.catchUp();
    const { exps } = this;
    if (!this.ordersChecked) {
      this.ordersChecked = true;
      const dates = this.orderDates;
      for (let i = 0; dates && i < exps.length; i += 1) {
        if (exps[i].date !== dates[i]) {
          this.orders.clear();
          break;
        }
      }
    }
    let order = this.orders.get(dir);
    if (!order) {
      if (!this.orders.size) this.orderDates = exps.map((e) => e.date);
      order = sortByDate(exps, dir);
      this.orders.set(dir, order);
    }
    return order;
  }
}

const NO_EXPERIMENTS = Object.freeze([]);
const EMPTY = new ProjectIndex(NO_EXPERIMENTS);

// The index of `project`, made again when its file lists changed shape.
export function projectIndex(project) {
  if (!project) return EMPTY;
  const exps = Array.isArray(project.experiments) ? project.experiments : NO_EXPERIMENTS;
  const kept = indexes.get(project);
  if (kept && kept.exps === exps && sameShape(kept.shape, exps)) {
    kept.catchUp();
    return kept;
  }
  const made = new ProjectIndex(exps, kept);
  indexes.set(project, made);
  return made;
}

// The index a file list came from (allFiles), or null for a list made elsewhere.
export function indexOfPairs(pairs) {
  const ix = byPairs.get(pairs);
  if (ix) ix.catchUp();
  return ix || null;
}
