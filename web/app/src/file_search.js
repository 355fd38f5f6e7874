// The data table's rows for a category and a search, answered per keystroke
// without going over every file's text again: each file list (allFiles, which
// is kept while the project's files stay the same) gets its search keys once,
// index for index, and a search that extends the previous one (the next typed
// character) only looks among the previous matches. Earlier answers for the
// same list are kept, so deleting characters is as cheap as typing them.

const KEPT_ANSWERS = 64;

// What a search looks in for one file: archive name, original name and the
// experiment's title run together, lower-cased.
export const fileKey = (f, e) => `${f.name ?? ''}${f.origName ?? ''}${e.title ?? ''}`.toLowerCase();

export function createFileSearch() {
  let list = null; // the pairs the keys belong to
  let keys = [];
  // What each key was made from, to notice a rename.
  let names = [];
  let origs = [];
  let titles = [];
  let answers = new Map(); // `${cat}\n${needle}` -> matching indices

  // Brings the keys up to date; a rename anywhere drops the kept answers.
  function refresh(pairs) {
    if (pairs !== list) {
      list = pairs;
      keys = new Array(pairs.length);
      names = new Array(pairs.length);
      origs = new Array(pairs.length);
      titles = new Array(pairs.length);
      answers = new Map();
    }
    let changed = false;
    for (let i = 0; i < pairs.length; i += 1) {
      const pair = pairs[i];
      const f = pair[0];
      const e = pair[1];
      if (keys[i] !== undefined && names[i] === f.name && origs[i] === f.origName && titles[i] === e.title) continue;
      keys[i] = fileKey(f, e);
      names[i] = f.name;
      origs[i] = f.origName;
      titles[i] = e.title;
      changed = true;
    }
    if (changed) answers = new Map();
  }

  // The pairs in `pairs` (newest first, as allFiles gives them) of category
  // `cat` ("all" for every one) whose key holds `needle` (already trimmed and
  // lower-cased; empty matches everything).
  function rows(pairs, cat, needle) {
    if (cat === 'all' && !needle) return pairs;
    refresh(pairs);
    const key = `${cat}\n${needle}`;
    let hit = answers.get(key);
    if (!hit) {
      // The longest earlier search of the same category that this one extends.
      let base = null;
      let baseLen = -1;
      for (const [k, indices] of answers) {
        const nl = k.indexOf('\n');
        const c = k.slice(0, nl);
        const n = k.slice(nl + 1);
        if (c === cat && n.length > baseLen && needle.includes(n)) {
          base = indices;
          baseLen = n.length;
        }
      }
      hit = [];
      const test = (i) => (cat === 'all' || pairs[i][0].cat === cat) && (!needle || keys[i].includes(needle));
      if (base) {
        for (const i of base) if (test(i)) hit.push(i);
      } else {
        for (let i = 0; i < pairs.length; i += 1) if (test(i)) hit.push(i);
      }
      if (answers.size >= KEPT_ANSWERS) answers.delete(answers.keys().next().value);
      answers.set(key, hit);
    }
    return hit.map((i) => pairs[i]);
  }

  return { rows };
}
