import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  changesBetween, pushVersion, recordState, versionStates, versionReader, applyState, madeAt, isWhole,
} from '../../../web/app/src/model/versions.js';
import { migrate } from '../../../web/app/src/model/model.js';

// A small deterministic random source, so a failing sequence can be replayed.
function random(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x / 2 ** 32;
  };
}

const PIECES = ['Ct ', '23.1', '扩增', '正常', '\n', ' ', '😀', 'ab', '。', '退火温度 60 °C'];

function edit(rec, rnd) {
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const text = (n) => Array.from({ length: n }, () => pick(PIECES)).join('');
  switch (pick(['body', 'body', 'body', 'notes', 'title', 'date', 'fields', 'extra', 'drop'])) {
    case 'body': {
      const b = rec.body || '';
      const at = Math.floor(rnd() * (b.length + 1));
      const cut = Math.floor(rnd() * 6);
      rec.body = b.slice(0, at) + text(Math.floor(rnd() * 4)) + b.slice(at + cut);
      break;
    }
    case 'notes': rec.notes = text(Math.floor(rnd() * 3)); break;
    case 'title': rec.title = text(2) || 'T'; break;
    case 'date': rec.date = `2026-${String(1 + Math.floor(rnd() * 12)).padStart(2, '0')}-01`; break;
    case 'fields': rec.fields = [['样品', text(1)], ['退火温度', String(55 + Math.floor(rnd() * 10))]]; break;
    // A member a later release adds, and one it takes away again.
    case 'extra': rec.protocol = { steps: [text(1), text(1)] }; break;
    default: delete rec.protocol;
  }
}

describe('versions kept as changes of the next one', () => {
  test('hundreds of random edits: every earlier state reads back exactly, and only the newest is whole', () => {
    for (const seed of [1, 7, 2027]) {
      const rnd = random(seed);
      const rec = { id: 'e1', typeKey: 'qpcr', title: 'T', date: '2026-01-01', fields: [], body: '起点 '.repeat(40), notes: '', versions: [], files: [] };
      const states = [];
      for (let i = 0; i < 300; i += 1) {
        states.push(recordState(rec, 'experiment'));
        pushVersion(rec, 'experiment', { id: `v${i}`, ts: i });
        edit(rec, rnd);
      }
      assert.deepEqual(versionStates(rec), states, `seed ${seed}`);
      // The newest whole, and every hundredth.
      assert.deepEqual(rec.versions.flatMap((v, i) => (isWhole(v) ? [i] : [])), [99, 199, 299]);
      // A stored copy reads the same.
      assert.deepEqual(versionStates(JSON.parse(JSON.stringify(rec))), states);
    }
  });

  test('identity, structure and bookkeeping are not part of a state; anything else is', () => {
    const rec = { id: 'e', typeKey: 'wb', typeName: 'WB', code: 'WB', createdAt: 1, updatedAt: 2, files: [{ id: 'f' }], versions: [],
      title: 'T', date: '2026-01-01', body: 'b', notes: 'n', fields: [['抗体', 'actin']], protocol: 'later member' };
    assert.deepEqual(recordState(rec, 'experiment'),
      { title: 'T', date: '2026-01-01', body: 'b', notes: 'n', fields: [['抗体', 'actin']], protocol: 'later member' });
    const p = { id: 'p', color: '#0fa3a0', createdAt: 1, experiments: [], versions: [], code: 'TR-1', name: 'N', owner: 'o', goal: 'g' };
    assert.deepEqual(recordState(p, 'project'), { code: 'TR-1', name: 'N', owner: 'o', goal: 'g' });
  });

  test('a change that does not fit is read as nothing, without touching the versions around it', () => {
    const rec = { title: 'T', body: 'x'.repeat(100), versions: [] };
    for (let i = 0; i < 4; i += 1) {
      pushVersion(rec, 'experiment', { id: `v${i}`, ts: i });
      rec.body = `${'x'.repeat(100)}${i}`;
    }
    const good = versionStates(rec);
    rec.versions[2].d = { edit: { body: [500, 'y', 3] } };
    const read = versionStates(rec);
    assert.deepEqual([read[0], read[1], read[2]], [null, null, null]);
    assert.deepEqual(read[3], good[3]);

    // In a long list only the run back to the nearest whole version is lost.
    const long = { title: 'T', body: 'x'.repeat(100), versions: [] };
    for (let i = 0; i < 150; i += 1) {
      pushVersion(long, 'experiment', { id: `v${i}`, ts: i });
      long.body = `${'x'.repeat(100)}${i}`;
    }
    const kept = versionStates(long);
    long.versions[120].d = { edit: { body: [500, 'y', 3] } };
    const after = versionStates(long);
    assert.deepEqual(after.map((s, i) => (s === null ? i : -1)).filter((i) => i >= 0), Array.from({ length: 21 }, (_, k) => 100 + k));
    assert.deepEqual(after.slice(0, 100), kept.slice(0, 100));
  });
});

describe('versions of an earlier release', () => {
  const earlier = () => ({
    v: 1,
    projects: [{ id: 'p1', code: 'TR-2026-013', name: 'P', experiments: [{
      id: 'e1', typeKey: 'qpcr', title: '现在', date: '2026-11-13', notes: 'n', fields: [['退火温度', '62']], createdAt: 5,
      versions: [
        { id: 'v1', ts: 10, body: '第一版', title: '最初', notes: '', date: '2026-11-01' },
        { id: 'v2', ts: 20, body: '', title: '', notes: '', date: '' },
      ],
    }] }],
  });

  test('open as before: their texts, their title and date when they have them, no field values', () => {
    const doc = migrate(earlier());
    const e = doc.projects[0].experiments[0];
    assert.deepEqual(versionStates(e), [
      { body: '第一版', notes: '', title: '最初', date: '2026-11-01' },
      { body: '', notes: '' },
    ]);
    assert.deepEqual([madeAt(e, 0), madeAt(e, 1), madeAt(e, 2)], [5, 10, 20]);
  });

  test('new versions go after them and leave them as they were', () => {
    const e = migrate(earlier()).projects[0].experiments[0];
    const before = JSON.parse(JSON.stringify(e.versions));
    pushVersion(e, 'experiment', { id: 'v3', ts: 30 });
    e.body = 'changed';
    pushVersion(e, 'experiment', { id: 'v4', ts: 40 });
    assert.deepEqual(e.versions.slice(0, 2), before);
    // Restoring one keeps the field values, which it never held.
    applyState(e, versionReader(e).at(0));
    assert.deepEqual([e.title, e.body, e.fields], ['最初', '第一版', [['退火温度', '62']]]);
  });

  test('under a full list of 30 the oldest state\'s time is not known', () => {
    const versions = Array.from({ length: 30 }, (_, i) => ({ id: `v${i}`, ts: 100 + i, body: `b${i}`, title: 't', notes: '', date: '2026-01-01' }));
    assert.deepEqual([madeAt({ createdAt: 1, versions }, 0), madeAt({ createdAt: 1, versions }, 1)], [null, 100]);
    assert.equal(madeAt({ createdAt: 1, versions: versions.slice(1) }, 0), 1);
  });
});

test('changesBetween: what differs, field by field, the fixed members first', () => {
  const a = { title: 'T', date: '2026-01-01', body: 'Ct 23.1', notes: '', fields: [['样品', 'HeLa'], ['退火温度', '60']], extra: 1 };
  const b = { title: 'T', date: '2026-01-02', body: 'Ct 23.4', notes: '', fields: [['样品', 'HeLa'], ['退火温度', '62'], ['新', 'x']], extra: 2 };
  assert.deepEqual(changesBetween(a, b), [
    { what: 'date', before: '2026-01-01', after: '2026-01-02' },
    { what: 'field', label: '退火温度', before: '60', after: '62' },
    { what: 'field', label: '新', before: '', after: 'x' },
    { what: 'body', before: 'Ct 23.1', after: 'Ct 23.4' },
    { what: 'extra', before: '1', after: '2' },
  ]);
  // A member only one side holds (an earlier release kept no field values) is not a change.
  assert.deepEqual(changesBetween({ body: 'x' }, { body: 'x', fields: [['a', 'b']] }), []);
  // A missing body or notes reads as empty (a new experiment has none until its first save).
  assert.deepEqual(changesBetween({ notes: '' }, { notes: '', body: 'new' }), [{ what: 'body', before: '', after: 'new' }]);
  assert.deepEqual(changesBetween(b, b), []);
});
