// The data table's search: answers kept between keystrokes must always equal a
// plain filter over every file, through typing, deleting, category changes and renames.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createFileSearch, fileKey } from '../../../web/app/src/model/file_search.js';

const CATS = ['img', 'doc', 'sheet'];

function pairsOf(n) {
  const exps = Array.from({ length: 5 }, (_, i) => ({ title: `Run ${i} Gel` }));
  return Array.from({ length: n }, (_, i) => [
    { id: `f${i}`, name: `TR_${i}.png`, origName: `Orig_${i % 7}.PNG`, cat: CATS[i % 3] },
    exps[i % 5],
  ]);
}

const plain = (pairs, cat, needle) => pairs.filter(([f, e]) => (cat === 'all' || f.cat === cat) && fileKey(f, e).includes(needle));
const ids = (rows) => rows.map(([f]) => f.id);

test('every answer equals a plain filter, whatever came before', () => {
  const pairs = pairsOf(60);
  const search = createFileSearch();
  const steps = [
    ['all', 't'], ['all', 'tr'], ['all', 'tr_1'], ['all', 'tr_12'], ['all', 'tr_1'], ['all', 'tr'], ['all', ''],
    ['img', ''], ['img', 'orig_3'], ['doc', 'orig_3'], ['all', 'orig_3'], ['all', 'gel'], ['all', 'run 2'],
    ['sheet', 'run 2'], ['sheet', 'run 2g'], ['all', 'zzz'], ['all', 'zzzz'], ['all', 'pngrun'],
  ];
  for (const [cat, needle] of steps) {
    assert.deepEqual(ids(search.rows(pairs, cat, needle)), ids(plain(pairs, cat, needle)), `${cat} "${needle}"`);
  }
});

test('new keys after a rename find the new name at once and drop the kept answers', () => {
  const pairs = pairsOf(20);
  const keysOf = () => pairs.map(([f, e]) => fileKey(f, e));
  const search = createFileSearch();
  assert.equal(search.rows(pairs, 'all', 'run 1', keysOf()).length, 4);
  assert.equal(search.rows(pairs, 'all', 'renamed', keysOf()).length, 0);
  pairs[1][1].title = 'Renamed';
  const keys = keysOf();
  assert.deepEqual(ids(search.rows(pairs, 'all', 'renamed', keys)), ids(plain(pairs, 'all', 'renamed')));
  assert.equal(search.rows(pairs, 'all', 'run 1', keys).length, 0, 'an answer kept from before the rename is not reused');
  pairs[0][0].name = 'NEW.png';
  assert.deepEqual(ids(search.rows(pairs, 'all', 'new', keysOf())), ['f0']);
});

test('a new file list is searched as a whole; no filter gives the list itself', () => {
  const search = createFileSearch();
  const a = pairsOf(10);
  assert.equal(search.rows(a, 'all', 'tr_1').length, 1);
  const b = pairsOf(30);
  assert.deepEqual(ids(search.rows(b, 'all', 'tr_1')), ids(plain(b, 'all', 'tr_1')));
  assert.equal(search.rows(b, 'all', ''), b);
});

for (const block of [7, 1024]) test(`answers found a part at a time, some narrowed from earlier ones, equal the plain filter (${block} keys a block)`, () => {
  const pairs = pairsOf(400);
  // A title with a line break: no match may run from one file's text into the next.
  pairs[7][1] = { title: 'Line\nbreak' };
  const keys = pairs.map(([f, e]) => fileKey(f, e));
  const search = createFileSearch({ block });
  // Blocks made ahead, as the page does between frames: all of them from keys
  // that are no longer the pairs' keys (before a rename), then one from these.
  assert.equal(search.warm(pairs, keys.map((k) => k.replace('tr_', 'xx_'))), true);
  assert.equal(search.warm(pairs, keys, -Infinity), block >= pairs.length);
  const steps = [
    // category, needle, rows asked for first
    ['doc', 'k\ntr', 1], ['all', 't', 3], ['all', 'tr', 1], ['all', 'tr_1', 2], ['all', 'tr_12', 0], ['all', 'tr_1', 50],
    ['img', '', 2], ['img', 'orig', 1], ['img', 'orig_3', 4], ['doc', 'g', 1], ['doc', 'gel', 2],
    ['all', 'break', 1], ['all', 'pngline', 1], ['all', 'zzz', 1], ['all', '_', 10],
  ];
  const want = (cat, needle) => ids(plain(pairs, cat, needle));
  // Every answer first only as far as asked; those found in full on the way
  // (few matches) are narrowed by the later ones.
  const answers = steps.map(([cat, needle, first]) => {
    const a = search.answer(pairs, cat, needle, keys);
    a.more(first);
    const all = want(cat, needle);
    assert.ok(a.rows.length >= Math.min(first, all.length), `${cat} "${needle}": at least ${first} found`);
    assert.deepEqual(ids(a.rows), all.slice(0, a.rows.length), `${cat} "${needle}": a prefix of the answer`);
    if (a.complete()) assert.equal(a.rows.length, all.length, `${cat} "${needle}": complete means all found`);
    return a;
  });
  steps.forEach(([cat, needle], k) => {
    answers[k].more(Infinity);
    assert.ok(answers[k].complete());
    assert.deepEqual(ids(answers[k].rows), want(cat, needle), `${cat} "${needle}" in full`);
  });
});

for (const block of [7, 1024]) test(`after each change (renames, files added or removed), searches over blocks kept from the earlier keys equal the plain filter (${block} keys a block)`, () => {
  let pairs = pairsOf(100);
  const search = createFileSearch({ block });
  const keysOf = () => pairs.map(([f, e]) => fileKey(f, e));
  const added = (name) => [{ id: name, name, origName: 'New.png', cat: 'img' }, pairs[5][1]];
  const changes = [
    ['nothing', () => {}],
    ['one file in a middle block renamed', () => { pairs[20][0].name = 'Moved_20.png'; }],
    ['the last file renamed', () => { pairs[99][0].name = 'Tail.png'; }],
    ['an original name changed', () => { pairs[3][0].origName = 'other.PNG'; }],
    ['a title shared across blocks', () => { pairs[1][1].title = 'Spread Gel'; }],
    ['a title set to the same text', () => { pairs[2][1].title = `${pairs[2][1].title}`; }],
    ['a name given back', () => { pairs[20][0].name = 'TR_20.png'; }],
    ['files added at the start', () => { pairs = [added('Fresh_1.png'), added('Fresh_2.png'), ...pairs]; }],
    ['a file removed from the middle', () => { pairs = pairs.filter((_, i) => i !== 50); }],
    ['the last file of the newest (short) block removed', () => {
      const k = (pairs.length % block || block) - 1;
      pairs = pairs.filter((_, i) => i !== k);
    }],
    ['the oldest file removed and one added', () => { pairs = [added('Fresh_3.png'), ...pairs.slice(0, -1)]; }],
    ['the list in another order', () => { pairs = [...pairs].reverse(); }],
  ];
  const needles = ['tr_2', 'moved', 'tail', 'orig_3', 'other', 'run 1', 'spread', 'run 2 gel', 'fresh', 'tr_50', 'tr_99', 'new', 'zzz', ''];
  for (const [what, change] of changes) {
    // Every block made, and an answer for every needle kept, from the keys before the change.
    const before = keysOf();
    assert.equal(search.warm(pairs, before), true);
    for (const needle of needles) search.rows(pairs, 'all', needle, before);
    change();
    const keys = keysOf();
    for (const cat of ['all', 'img']) {
      for (const needle of needles) {
        assert.deepEqual(ids(search.rows(pairs, cat, needle, keys)), ids(plain(pairs, cat, needle)), `${what}: ${cat} "${needle}"`);
      }
    }
  }
});

test('the keys handed to a search read the same after their blocks are made from them', () => {
  // Keys of every length a block can hold side by side: empty ones, one
  // character, line breaks inside, text outside Latin-1, at block edges.
  const texts = ['', 'a', 'tr_1.pngorig.png实验一', 'two\nlines', '\n', '', 'end of block', 'x'.repeat(300), '条件', 'last'];
  for (const block of [1, 3, 4, 1024]) {
    const pairs = texts.map((_, i) => [{ id: `f${i}`, name: '', origName: '', cat: 'doc' }, {}]);
    const keys = texts.slice();
    const search = createFileSearch({ block });
    assert.equal(search.warm(pairs, keys), true);
    assert.deepEqual(keys, texts, `${block} keys a block`);
    for (const needle of ['a', '\n', 'lines', '实验', 'x'.repeat(40), 'end of blockx']) {
      const want = texts.flatMap((t, i) => (t.includes(needle) ? [`f${i}`] : []));
      assert.deepEqual(ids(search.rows(pairs, 'all', needle, keys)), want, `${block} keys a block: "${needle}"`);
    }
  }
});
