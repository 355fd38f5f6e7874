// What the views ask of a project on every redraw and every search keystroke,
// kept between calls so that the answer costs no walk over the project's files:
// its files newest first, their search keys, how many there are and their total
// size, and its experiments in date order.
//
// Two things make an index stale. Its file lists changing shape (an experiment
// or a file added, removed or moved; checked per experiment, not per file) drops
// the whole index. A change to the text the views sort and search by (a title,
// a date, a file's name) is announced through noteChange, which the model calls
// for every change it records; it drops the date orders and keeps the file list
// and its figures. The search keys are kept with the names and titles they were
// made from, and after a change only the keys whose names or title differ are
// made again: a change costs one pass of comparisons, not a new key per file.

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
  return Object.freeze(pairs);
}

function totalSize(pairs) {
  let total = 0;
  // An indexed loop: destructuring each pair costs the web view's engine many
  // times as much.
  for (let i = 0; i < pairs.length; i += 1) {
    const size = pairs[i][0].size;
    if (typeof size === 'number') total += size;
  }
  return total;
}

class ProjectIndex {
  // `earlier`: the index this one replaces, whose keys it starts from.
  constructor(exps, earlier = null) {
    this.exps = exps;
    this.earlier = earlier?.keyList ? earlier : null;
    this.shape = shapeOf(exps);
    this.pairs = filesNewestFirst(exps);
    this.bytes = totalSize(this.pairs);
    this.textAt = generation;
    this.keyList = null;
    this.partKeys = null; // keys made so far by warmKeys, with what they were made from
    // What the keys were made from: each file's name and original name (two
    // entries per pair) and each experiment's title, as given and lower-cased.
    this.keyNames = null;
    this.keyTitles = null; // experiment -> [title, lower-cased title]
    this.keysChecked = true; // whether no change was noted since the keys were compared with their sources
    this.orders = new Map(); // dir -> experiments in date order
    byPairs.set(this.pairs, this);
  }

  // Drops what depends on dates after a change, and has the keys compared
  // with their sources before they are next used.
  catchUp() {
    if (this.textAt === generation) return;
    this.textAt = generation;
    this.keysChecked = false;
    this.orders.clear();
  }

  // Makes search keys until `deadline` (performance.now()) or all are made;
  // returns whether they are. What `keys` would make in one go, in slices that
  // fit between frames.
  warmKeys(deadline = Infinity) {
    this.catchUp();
    if (!this.keyList && this.earlier) this.keysFromEarlier();
    if (!this.keyList) {
      const { pairs } = this;
      if (!this.partKeys) {
        this.partKeys = { keys: new Array(pairs.length), names: new Array(2 * pairs.length), titles: new Map(), next: 0 };
      }
      const part = this.partKeys;
      const { keys, names, titles } = part;
      let i = part.next;
      while (i < pairs.length) {
        const f = pairs[i][0];
        const e = pairs[i][1];
        let title = titles.get(e);
        if (title === undefined) {
          title = [e.title, titleText(e)];
          titles.set(e, title);
        }
        names[2 * i] = f.name;
        names[2 * i + 1] = f.origName;
        keys[i] = fileText(f) + title[1];
        i += 1;
        if ((i & 255) === 0 && performance.now() > deadline) break;
      }
      part.next = i;
      if (i < pairs.length) return false;
      this.keyList = Object.freeze(keys);
      this.keyNames = names;
      this.keyTitles = titles;
      this.partKeys = null;
    }
    if (!this.keysChecked) this.refreshKeys();
    return true;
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
    const wasNames = old.keyNames;
    // Its own copy of the titles: the replaced index may still be asked for
    // keys (through a list kept from before) and would update shared ones.
    const titles = new Map();
    for (const e of this.exps) {
      const title = old.keyTitles.get(e);
      if (title) titles.set(e, [title[0], title[1]]);
    }
    const keys = new Array(pairs.length);
    const names = new Array(2 * pairs.length);
    let j = 0;
    for (let i = 0; i < pairs.length; i += 1) {
      const f = pairs[i][0];
      const e = pairs[i][1];
      const at = f.addedAt || 0;
      while (j < was.length && was[j][0] !== f && (was[j][0].addedAt || 0) > at) j += 1;
      if (j < was.length && was[j][0] === f && was[j][1] === e) {
        keys[i] = wasKeys[j];
        names[2 * i] = wasNames[2 * j];
        names[2 * i + 1] = wasNames[2 * j + 1];
        j += 1;
        continue;
      }
      let title = titles.get(e);
      if (title === undefined) {
        title = [e.title, titleText(e)];
        titles.set(e, title);
      }
      names[2 * i] = f.name;
      names[2 * i + 1] = f.origName;
      keys[i] = fileText(f) + title[1];
    }
    this.keyList = Object.freeze(keys);
    this.keyNames = names;
    this.keyTitles = titles;
    this.keysChecked = false;
  }

  // Makes again the keys whose file name, original name or experiment title
  // is no longer the one the key was made from (a change noted while keys
  // were being made in slices included); a new keys array when any was.
  refreshKeys() {
    this.keysChecked = true;
    const { pairs, keyNames: names, keyTitles: titles } = this;
    let retitled = null;
    titles.forEach((title, e) => {
      if (title[0] === e.title) return;
      title[0] = e.title;
      title[1] = titleText(e);
      if (!retitled) retitled = new Set();
      retitled.add(e);
    });
    let keys = null;
    for (let i = 0; i < pairs.length; i += 1) {
      const pair = pairs[i];
      const f = pair[0];
      if (f.name === names[2 * i] && f.origName === names[2 * i + 1] && !(retitled && retitled.has(pair[1]))) continue;
      if (!keys) keys = [...this.keyList];
      names[2 * i] = f.name;
      names[2 * i + 1] = f.origName;
      keys[i] = fileText(f) + titles.get(pair[1])[1];
    }
    if (keys) this.keyList = Object.freeze(keys);
  }

  get count() {
    return this.pairs.length;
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
    let order = this.orders.get(dir);
    if (!order) {
      order = Object.freeze(sortByDate(this.exps, dir));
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
