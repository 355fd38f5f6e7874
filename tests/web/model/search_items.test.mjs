// What the page sends to the host's full-text index: every searchable piece of
// a document under its own key, only what changed on the next sync, and the
// query read into words and label:value pairs.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { searchItems, sentStamp, parseQuery } from '../../../web/app/src/model/search_items.js';
import { pushVersion } from '../../../web/app/src/model/versions.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

const byKind = (items, kind) => items.filter((i) => i.kind === kind);

describe('search items', () => {
  const build = () => {
    const e = exp('Blot of HeLa-siAKT1-3', '2026-11-13', {
      fields: [['抗体', 'GAPDH'], ['曝光时间', ''], ['Lot', 'A2301']], body: '上样 20μg', notes: 'shAKT1 knock-down',
      files: [file('TR_WB_20261113_01.pdf', 10, { origName: 'gel scan.pdf', cat: 'doc', path: '/root/TR/WB/20261113/TR_WB_20261113_01.pdf' })],
    });
    const p = project('转染课题', 'TR-2026-013', [e], { owner: 'Li', goal: 'AKT1 knock-down' });
    return { d: doc([p]), p, e };
  };

  test('every field with a value, the body, the notes, the names and the file text by path', () => {
    const { d, e, p } = build();
    const items = searchItems(d, { root: '/root' });
    assert.deepEqual(byKind(items, 'field').map((i) => [i.key, i.label, i.text]),
      [[`e:${e.id}:f0`, '抗体', '抗体: GAPDH'], [`e:${e.id}:f2`, 'Lot', 'Lot: A2301']]);
    assert.equal(byKind(items, 'project')[0].text, '转染课题\nTR-2026-013\nLi\nAKT1 knock-down');
    assert.equal(byKind(items, 'notes')[0].text, 'shAKT1 knock-down');
    const [names] = byKind(items, 'file');
    assert.equal(names.text, 'TR_WB_20261113_01.pdf\ngel scan.pdf');
    assert.deepEqual([names.project, names.exp, names.tpl, names.date, names.fileKind], [p.id, e.id, 'wb', '2026-11-13', 'doc']);
    assert.equal(byKind(items, 'content')[0].path, '/root/TR/WB/20261113/TR_WB_20261113_01.pdf');
    // Without an archive root no file's text is asked for.
    assert.equal(byKind(searchItems(d), 'content').length, 0);
  });

  test('earlier versions are items of their own, numbered, with what they held', () => {
    const { d, e } = build();
    pushVersion(e, 'experiment', { id: 'v1', ts: 1 });
    e.body = 'rewritten';
    pushVersion(e, 'experiment', { id: 'v2', ts: 2 });
    e.body = 'now';
    const versions = byKind(searchItems(d), 'version');
    assert.deepEqual(versions.map((v) => v.version), [1, 2]);
    assert.match(versions[0].text, /上样 20μg/);
    assert.match(versions[1].text, /rewritten/);
    assert.ok(versions.every((v) => v.exp === e.id));
  });

  test('an edit moves the stamp of the item it changed and of no other', () => {
    const { d, e } = build();
    const before = new Map(searchItems(d, { root: '/r' }).map((i) => [i.key, sentStamp(i)]));
    e.fields[0][1] = 'β-actin';
    const moved = searchItems(d, { root: '/r' }).filter((i) => before.get(i.key) !== sentStamp(i));
    assert.deepEqual(moved.map((i) => i.text), ['抗体: β-actin']);
    e.title = 'Renamed';
    const renamed = searchItems(d, { root: '/r' }).filter((i) => before.get(i.key) !== sentStamp(i)).map((i) => i.kind);
    // The title travels with every item of the experiment (the results show it).
    assert.deepEqual([...new Set(renamed)].sort(), ['body', 'content', 'experiment', 'field', 'file', 'notes']);
  });
});

describe('the typed query', () => {
  const labels = (typed) => (['抗体', 'antibody'].includes(typed.toLowerCase()) ? ['抗体'] : []);
  const cases = [
    ['HeLa-siAKT1-3', { terms: ['HeLa-siAKT1-3'], fields: [] }],
    ['抗体:GAPDH 48h', { terms: ['48h'], fields: [{ labels: ['抗体'], value: 'GAPDH' }] }],
    ['Antibody：GAPDH', { terms: [], fields: [{ labels: ['抗体'], value: 'GAPDH' }] }],
    ['10:30 "Western Blot"', { terms: ['10:30', 'Western Blot'], fields: [] }],
    // An unclosed quote is a word like any other; the host quotes every one.
    ['" OR * NEAR(', { terms: ['"', 'OR', '*', 'NEAR('], fields: [] }],
    ['   ', { terms: [], fields: [] }],
  ];
  for (const [input, want] of cases) {
    test(JSON.stringify(input), () => assert.deepEqual(parseQuery(input, labels), want));
  }
});
