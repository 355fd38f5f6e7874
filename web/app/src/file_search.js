// The data table's rows for a category and a search, answered per keystroke
// without going over every file's text again: the search keys come made, index
// for index with the file list (the project index keeps them until a title or
// name changes), and a search that extends the previous one (the next typed
// character) only looks among the previous matches. Earlier answers for the
// same keys are kept, so deleting characters is as cheap as typing them.

import { fileKey } from './project_index.js';

export { fileKey };

const KEPT_ANSWERS = 64;

export function createFileSearch() {
  let list = null; // the pairs the answers belong to
  let keyList = null; // and the keys they were found by
  let answers = new Map(); // `${cat}\n${needle}` -> { indices, rows }

  // The longest earlier answer of the same category whose needle `needle` extends.
  function baseFor(cat, needle) {
    let base = null;
    let baseLen = -1;
    for (const [k, answer] of answers) {
      const nl = k.indexOf('\n');
      if (k.slice(0, nl) !== cat) continue;
      const n = k.slice(nl + 1);
      if (n.length > baseLen && needle.includes(n)) {
        base = answer.indices;
        baseLen = n.length;
      }
    }
    return base;
  }

  // The pairs in `pairs` (newest first, as allFiles gives them) of category
  // `cat` ("all" for every one) whose key holds `needle` (already trimmed and
  // lower-cased; empty matches everything). `keys` are the pairs' search keys,
  // index for index; a new keys array (after a rename) drops the kept answers.
  function rows(pairs, cat, needle, keys = null) {
    if (cat === 'all' && !needle) return pairs;
    if (pairs !== list || (keys && keys !== keyList)) {
      list = pairs;
      keyList = keys || pairs.map(([f, e]) => fileKey(f, e));
      answers = new Map();
    }
    const key = `${cat}\n${needle}`;
    let answer = answers.get(key);
    if (!answer) {
      const base = baseFor(cat, needle);
      const ks = keyList;
      const indices = [];
      const test = (i) => (cat === 'all' || pairs[i][0].cat === cat) && (!needle || ks[i].includes(needle));
      if (base) {
        for (let j = 0; j < base.length; j += 1) if (test(base[j])) indices.push(base[j]);
      } else {
        for (let i = 0; i < pairs.length; i += 1) if (test(i)) indices.push(i);
      }
      const found = new Array(indices.length);
      for (let j = 0; j < indices.length; j += 1) found[j] = pairs[indices[j]];
      answer = { indices, rows: Object.freeze(found) };
      if (answers.size >= KEPT_ANSWERS) answers.delete(answers.keys().next().value);
    } else {
      answers.delete(key); // kept as the most recent
    }
    answers.set(key, answer);
    return answer.rows;
  }

  return { rows };
}
