// The data table's rows for a category and a search, answered per keystroke
// without going over every file's text: the search keys come made, index for
// index with the file list (the project index keeps them, and makes again only
// those whose names or title changed); an answer is found only as far as it is drawn, and grows when the
// table scrolls on; a search that extends an earlier one found in full (the
// next typed character) looks only among that one's matches. Earlier answers
// for the same keys are kept, so deleting characters is as cheap as typing them.

import { fileKey } from './project_index.js';

export { fileKey };

const KEPT_ANSWERS = 64;
const STEP = 64; // matches found beyond what was asked, per extension
const KEYS_PER_BLOCK = 1024;

// `block`: how many keys are searched through as one text.
export function createFileSearch({ block: perBlock = KEYS_PER_BLOCK } = {}) {
  // The pairs the answers belong to and the keys they are found by. An answer
  // keeps its own, so one still being drawn stays right after a new list came.
  let corpus = null;
  let answers = new Map(); // `${cat}\n${needle}` -> answer

  // Blocks are counted from the end of the list (the oldest files), so that
  // files added (the newest, at the start) leave every full block where it
  // was. New keys (after a rename, an import or a removal) keep each block
  // whose keys are all the same strings as the earlier keys at the same
  // distance from the end: the earlier blocks are looked at when a block is
  // first needed.
  function reset(pairs, keys) {
    const earlier = corpus && keys ? { keys: corpus.keys, blocks: corpus.blocks } : null;
    corpus = { pairs, keys: keys || pairs.map(([f, e]) => fileKey(f, e)), blocks: [], earlier };
    answers = new Map();
  }

  // The indices block b covers: [from, to).
  function span(count, b) {
    const to = count - b * perBlock;
    return [Math.max(0, to - perBlock), to];
  }

  const blockOf = (count, i) => Math.floor((count - 1 - i) / perBlock);

  function keptBlock(c, b, from, to) {
    const e = c.earlier;
    const old = e?.blocks[b];
    if (!old) return null;
    const [was, wasTo] = span(e.keys.length, b);
    if (wasTo - was !== to - from) return null;
    for (let i = from, k = was; i < to; i += 1, k += 1) if (c.keys[i] !== e.keys[k]) return null;
    return old;
  }

  // Block b: the keys it covers run together as one text, each followed by
  // '\n', with where each begins (one more entry: the end), so that a string
  // search goes through a block in one call. Made when first searched, then
  // kept. Once made, each key it covers is replaced in the list by the equal
  // stretch of the block's text: the web view's engine keeps such a slice as a
  // view of the text, so a key's characters are held once, in its block,
  // rather than a second time in a string of their own (for most workspaces,
  // with titles outside Latin-1, two bytes a character).
  function block(c, b) {
    let blk = c.blocks[b];
    if (!blk) {
      const [from, to] = span(c.keys.length, b);
      blk = keptBlock(c, b, from, to);
      if (blk) {
        c.blocks[b] = blk;
        return blk;
      }
      const starts = new Array(to - from + 1);
      let at = 0;
      for (let i = from; i < to; i += 1) {
        starts[i - from] = at;
        at += c.keys[i].length + 1;
      }
      starts[to - from] = at;
      blk = { text: `${c.keys.slice(from, to).join('\n')}\n`, starts };
      c.blocks[b] = blk;
      const { text } = blk;
      for (let i = from; i < to; i += 1) c.keys[i] = text.slice(starts[i - from], starts[i - from + 1] - 1);
    }
    return blk;
  }

  // The key of a block whose text holds position `at`.
  function keyAt(starts, at) {
    let lo = 0;
    let hi = starts.length - 2;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // Finds matches of `a` until it holds `want` rows or is complete.
  function extend(a, want) {
    if (a.done || a.rows.length >= want) return;
    const goal = want + STEP;
    const { cat, needle, base, corpus: c } = a;
    const { pairs, keys } = c;
    const catOk = (i) => cat === 'all' || pairs[i][0].cat === cat;
    const take = (i) => {
      a.indices.push(i);
      a.rows.push(pairs[i]);
    };
    if (base) {
      // Among the earlier answer's matches.
      while (a.rows.length < goal && a.next < base.indices.length) {
        const i = base.indices[a.next];
        a.next += 1;
        if (catOk(i) && keys[i].includes(needle)) take(i);
      }
      a.done = a.next >= base.indices.length;
    } else if (!needle) {
      while (a.rows.length < goal && a.next < pairs.length) {
        const i = a.next;
        a.next += 1;
        if (catOk(i)) take(i);
      }
      a.done = a.next >= pairs.length;
    } else {
      // Stops as soon as enough are found: a needle most files hold costs
      // about as much as the rows drawn; one few hold, a string search per
      // block of keys.
      while (a.rows.length < goal && a.next < pairs.length) {
        const b = blockOf(pairs.length, a.next);
        const [from, to] = span(pairs.length, b);
        const blk = block(c, b);
        const at = blk.text.indexOf(needle, blk.starts[a.next - from]);
        if (at < 0) {
          a.next = to;
          continue;
        }
        const j = keyAt(blk.starts, at);
        const i = from + j;
        a.next = i + 1;
        // A match that runs on past its key's end (a key may hold a line
        // break) counts only if the key holds the needle elsewhere.
        const inside = at + needle.length < blk.starts[j + 1] || keys[i].includes(needle);
        if (inside && catOk(i)) take(i);
      }
      a.done = a.next >= pairs.length;
    }
  }

  // The longest complete earlier answer of the same category whose needle
  // `needle` extends. One still partly found is no help: going on through the
  // files for the shorter needle finds more that the longer one then drops.
  function baseFor(cat, needle) {
    let base = null;
    for (const a of answers.values()) {
      if (a.done && a.cat === cat && (!base || a.needle.length > base.needle.length) && needle.includes(a.needle)) base = a;
    }
    return base;
  }

  // The answer for a category and a needle, as far as found: `rows` (a list
  // that grows), `more(n)` to find matches until there are n rows or none are
  // left, and `complete()`.
  function answer(pairs, cat, needle, keys = null) {
    if (!corpus || pairs !== corpus.pairs || (keys && keys !== corpus.keys)) reset(pairs, keys);
    const id = `${cat}\n${needle}`;
    let a = answers.get(id);
    if (a) {
      answers.delete(id); // kept as the most recent
    } else {
      a = { corpus, cat, needle, base: baseFor(cat, needle), indices: [], rows: [], next: 0, done: false };
      if (answers.size >= KEPT_ANSWERS) answers.delete(answers.keys().next().value);
    }
    answers.set(id, a);
    return {
      rows: a.rows,
      more: (n) => extend(a, n),
      complete: () => a.done,
    };
  }

  // The pairs in `pairs` (newest first, as allFiles gives them) of category
  // `cat` ("all" for every one) whose key holds `needle` (already trimmed and
  // lower-cased; empty matches everything). `keys` are the pairs' search keys,
  // index for index; a new keys array (after a rename) drops the kept answers.
  function rows(pairs, cat, needle, keys = null) {
    if (cat === 'all' && !needle) return pairs;
    const a = answer(pairs, cat, needle, keys);
    a.more(Infinity);
    return a.rows;
  }

  // Makes the key blocks of `pairs` until `deadline` (performance.now()) or
  // all are made, ahead of a search; returns whether they are.
  function warm(pairs, keys, deadline = Infinity) {
    if (!corpus || pairs !== corpus.pairs || keys !== corpus.keys) reset(pairs, keys);
    // The newest first, as a search goes through them.
    for (let b = Math.ceil(pairs.length / perBlock) - 1; b >= 0; b -= 1) {
      if (corpus.blocks[b]) continue;
      block(corpus, b);
      if (b > 0 && performance.now() > deadline) return false;
    }
    corpus.earlier = null;
    return true;
  }

  return { rows, answer, warm };
}
