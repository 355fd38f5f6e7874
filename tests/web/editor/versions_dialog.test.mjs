import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  changeHTML, changeSummary, pageHTML, rowsOf, stateSource, PAGE_ROWS,
} from '../../../web/app/src/editor/versions_dialog.js';
import { wordDiff } from '../../../web/app/src/editor/text_diff.js';
import { changesBetween } from '../../../web/app/src/model/versions.js';
import { migrate } from '../../../web/app/src/model/model.js';
import { saveRecord } from '../../../web/app/src/editor/edits.js';
import { setAuthor } from '../../../web/app/src/store/author.js';
import { exp } from '../support/workspace.mjs';

const marked = (html) => [...html.matchAll(/<(ins|del)[^>]*>([\s\S]*?)<\/\1>/g)].map((m) => `${m[1]}:${m[2].replace(/<[^>]+>/g, '')}`);

describe('what changed', () => {
  test('a one-number change is marked as that number, in a field and in a text', () => {
    const field = changeHTML({ what: 'field', label: 'Ct', before: '23.1', after: '23.4' });
    assert.deepEqual(marked(field), ['del:23.1', 'ins:23.4']);
    const body = changeHTML({ what: 'body', before: '样品 A：Ct 23.1，扩增正常。', after: '样品 A：Ct 23.4，扩增正常。' });
    assert.deepEqual(marked(body), ['del:23.1', 'ins:23.4']);
    assert.match(body, /样品 A：Ct /);
  });

  test('texts are compared by words, Chinese ones too, and white space changes show', () => {
    const cases = [
      ['细胞在 37 度培养了两天。', '细胞在 37 度培养了三天。', ['del:两天', 'ins:三天']],
      ['The band at 42 kDa is faint.', 'The band at 42 kDa is strong.', ['del:faint', 'ins:strong']],
      ['第一行\n第二行', '第一行 第二行', ['del:\n', 'ins: ']],
      ['', '新写的', ['ins:新写的']],
    ];
    for (const [a, b, want] of cases) {
      const parts = wordDiff(a, b).filter((p) => p.kind !== 'same').map((p) => `${p.kind}:${p.text}`);
      assert.deepEqual(parts, want, a);
      // Put together again, each side is exactly its text.
      assert.equal(wordDiff(a, b).filter((p) => p.kind !== 'ins').map((p) => p.text).join(''), a);
      assert.equal(wordDiff(a, b).filter((p) => p.kind !== 'del').map((p) => p.text).join(''), b);
    }
  });

  test('user text is escaped and an empty value is named', () => {
    const html = changeHTML({ what: 'field', label: '<b>', before: '', after: '<script>' });
    assert.doesNotMatch(html, /<script>|<b>/);
    assert.match(html, /（空）/);
  });

  test('one line: a single short value as before → after, otherwise what changed', () => {
    assert.equal(changeSummary([{ what: 'field', label: '退火温度', before: '60', after: '62' }]), '退火温度：60 → 62');
    assert.equal(changeSummary([{ what: 'owner', before: '', after: '王芳' }]), '负责人：（空） → 王芳');
    assert.equal(changeSummary(changesBetween({ title: 'a', body: 'x', notes: '' }, { title: 'b', body: 'y', notes: '1' })), '改动：标题、正文、备注');
    assert.equal(changeSummary([]), '没有变化');
  });
});

describe('the list of versions', () => {
  test('an earlier release\'s document shows its versions with their times, the current one first', () => {
    const doc = migrate({ v: 1, projects: [{ id: 'p', code: 'C', name: 'P', experiments: [{
      id: 'e', typeKey: 'qpcr', title: '现在', date: '2026-11-13', notes: '', body: '第三版', createdAt: Date.UTC(2026, 10, 1, 1),
      fields: [], versions: [
        { id: 'v1', ts: Date.UTC(2026, 10, 2, 1), body: '第一版', title: '最初', notes: '', date: '2026-11-01' },
        { id: 'v2', ts: Date.UTC(2026, 10, 3, 1), body: '第二版', title: '最初', notes: '', date: '2026-11-01' },
      ] }] }] });
    const e = doc.projects[0].experiments[0];
    const rows = rowsOf(e);
    assert.deepEqual(rows.map((r) => [r.index, r.id, r.current]), [[2, '', true], [1, 'v2', false], [0, 'v1', false]]);
    const html = pageHTML(e, stateSource(e, 'experiment'), rows, 0);
    const sums = [...html.matchAll(/class="ver-sum"[^>]*>([^<]*)</g)].map((m) => m[1]);
    assert.deepEqual(sums, ['改动：标题、日期、正文', '改动：正文', '最早的版本']);
    assert.equal([...html.matchAll(/data-restore="/g)].length, 2);
    assert.match(html, /2026\/11\/2/);
  });

  test('drawn a page at a time, with who made each', () => {
    setAuthor({ name: '李明', host: 'lab-pc', inst: 'w-inst01' });
    const e = exp('T', '2026-01-01', { fields: [['样品数', '1']] });
    for (let i = 0; i < 2 * PAGE_ROWS + 5; i += 1) saveRecord(e, { title: 'T', date: '2026-01-01', body: `b${i}`, notes: '', fields: [String(i)] }, 1000 + i);
    setAuthor(null);
    const rows = rowsOf(e);
    const src = stateSource(e, 'experiment');
    const first = pageHTML(e, src, rows, 0);
    assert.equal([...first.matchAll(/class="ver-item"/g)].length, PAGE_ROWS);
    assert.match(first, /李明 · lab-pc/);
    assert.match(first, /title="w-inst01"/);
    const last = pageHTML(e, src, rows, 2 * PAGE_ROWS);
    assert.equal([...last.matchAll(/class="ver-item"/g)].length, 6);
  });
});
