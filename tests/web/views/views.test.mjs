import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { sidebarHTML, viewHTML, expCardHTML, dataRows, statsHTML } from '../../../web/app/src/views/views.js';
import { allFiles, audit } from '../../../web/app/src/model/model.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

const noThumb = () => '';
const text = (html) => html.replace(/<[^>]+>/g, '|').replace(/\|+/g, '|');
const order = (html, attr) => [...html.matchAll(new RegExp(`${attr}="([^"]+)"`, 'g'))].map((m) => m[1]);
const ui = (extra = {}) => ({ tab: 'exp', cat: 'all', q: '', dropExp: null, ...extra });

describe('rail list', () => {
  const a = project('转染条件优化', 'TR-2026-013', [exp('e', '2026-01-01', { files: [file('x', 1), file('y', 2)] })], { goal: '比较三种试剂' });
  const b = project('Knockdown', 'KD-01', []);
  const d = doc([a, b], { activeId: b.id });

  test('searches name, code and goal, case-insensitively after trimming', () => {
    for (const [q, shown] of [['', [a.id, b.id]], ['   ', [a.id, b.id]], ['kd-0', [b.id]], [' KNOCK ', [b.id]], ['三种', [a.id]], ['013', [a.id]]]) {
      assert.deepEqual(order(sidebarHTML(d, q), 'data-proj'), shown, `q=${JSON.stringify(q)}`);
    }
  });

  test('no match, or no projects, draws the single line', () => {
    assert.match(sidebarHTML(d, 'zzz'), /没有匹配的课题/);
    assert.match(sidebarHTML(doc([]), ''), /没有匹配的课题/);
  });

  test('marks only the entry named by activeId and counts the whole project', () => {
    const html = sidebarHTML(d, '');
    assert.equal((html.match(/is-on/g) || []).length, 1);
    assert.match(html, new RegExp(`is-on" data-proj="${b.id}"`));
    assert.match(html, /1 实验 · 2 文件/);
    assert.doesNotMatch(sidebarHTML(doc([a, b], { activeId: 'p_stale' }), ''), /is-on/);
  });

  test('user content is escaped and a colour that is not #rrggbb falls back', () => {
    const evil = project('<img src=x onerror=alert(1)>', '"><script>', [], { color: 'red;background:url(x)' });
    const html = sidebarHTML(doc([evil]), '');
    assert.doesNotMatch(html, /<img|<script/);
    assert.match(html, /background:#0fa3a0/);
  });
});

describe('stat row', () => {
  test('a project without files shows 0 B and a dash', () => {
    const p = project('P', 'C', [exp('e', '2026-01-01')]);
    assert.equal(text(statsHTML(p)), '|1|实验|0|数据文件|0 B|已归档容量|—|最近导入|');
  });
  test('sums sizes, skips records without a size, dates the newest file', () => {
    const when = new Date(2026, 10, 15, 10).getTime();
    const p = project('P', 'C', [exp('e', '2026-01-01', { files: [file('a', 1048576, { addedAt: 5 }), file('b', undefined, { addedAt: when })] })]);
    assert.equal(text(statsHTML(p)), '|1|实验|2|数据文件|1.0 MB|已归档容量|11月15日|最近导入|');
  });
});

describe('experiments tab', () => {
  test('cards newest date first, equal dates in creation order', () => {
    const e1 = exp('first 11-13', '2026-11-13');
    const e2 = exp('old', '2026-11-06');
    const e3 = exp('second 11-13', '2026-11-13');
    const html = viewHTML(doc([project('P', 'C', [e1, e2, e3])]), ui(), noThumb);
    assert.deepEqual(order(html, 'data-exp'), [e1.id, e3.id, e2.id]);
  });

  test('card: drop folder, chips for filled fields, excerpt, file flags, hot highlight', () => {
    const e = exp('WB', '2026-11-13', {
      fields: [['样品数', '6'], ['抗体', ''], ['曝光时间', '30s']],
      body: `${'x'.repeat(130)}`,
      versions: [{}, {}],
      files: [file('TR_WB_01.png', 612000, { dup: true, origName: 'gel.png' }), file('TR_WB_02.csv', 10)],
    });
    const p = project('P', 'TR-2026-013', [e]);
    const html = expCardHTML(p, e, true, noThumb);
    assert.match(html, /class="exp-card is-hot"/);
    assert.match(html, /自动命名并归入 TR-2026-013\/WB\/20261113</);
    assert.deepEqual([...html.matchAll(/<b>([^<]+)<\/b>/g)].map((m) => m[1]), ['样品数', '曝光时间']);
    assert.match(html, new RegExp(`>${'x'.repeat(120)}…<`));
    assert.match(html, /title="历史版本（2）"/);
    assert.deepEqual([...html.matchAll(/class="flag (\w+)"/g)].map((m) => m[1]), ['dup', 'ok']);
    assert.match(html, /598 KB/);
    assert.match(html, /原名 <s data-noi18n title="gel.png">gel.png<\/s>/);
  });

  test('a 100 KB field value draws as a short chip, the whole value only in its tooltip', () => {
    const long = 'A'.repeat(100000);
    const e = exp('WB', '2026-11-13', { fields: [['样品数', long], ['抗体', 'β-actin <1:1000>']] });
    const html = expCardHTML(project('P', 'C', [e]), e, false, noThumb);
    const chips = [...html.matchAll(/<span class="chip"><b>([^<]+)<\/b><span data-noi18n( title="[^"]*")?>([^<]*)<\/span>/g)];
    assert.deepEqual(chips.map((m) => [m[1], m[3]]), [['样品数', `${'A'.repeat(60)}…`], ['抗体', 'β-actin &lt;1:1000&gt;']]);
    assert.equal(chips[0][2], ` title="${long}"`);
    assert.equal(chips[1][2], undefined, 'a chip drawn whole has no tooltip of its own');
    // Drawn text no longer grows with the value: only the tooltip carries it.
    assert.ok(html.length < long.length + 3000, `${html.length}`);
  });

  test('a 200 KB unbroken title draws clipped on the card, the whole title only in its tooltip', () => {
    const long = 'T'.repeat(200000);
    const e = exp('WB', '2026-11-13', { title: long });
    const html = expCardHTML(project('P', 'C', [e]), e, false, noThumb);
    const m = html.match(/<div class="exp-title" data-noi18n title="(T+)">(T+…)<\/div>/);
    assert.ok(m, 'clipped title with tooltip');
    assert.equal(m[1], long);
    assert.equal(m[2], `${'T'.repeat(120)}…`);
  });

  test('no experiments: empty state with the new-experiment button', () => {
    const html = viewHTML(doc([project('P', 'C')]), ui(), noThumb);
    assert.match(html, /还没有实验/);
    assert.match(html, /data-act="new-exp"/);
  });

  test('no project: empty state asking for one', () => {
    const html = viewHTML(doc([]), ui(), noThumb);
    assert.match(html, /先建一个课题/);
    assert.match(html, /data-act="new-project"/);
    assert.doesNotMatch(html, /class="stats"/);
  });
});

describe('data tab', () => {
  const e1 = exp('GFP 阳性率', '2026-11-09', { files: [file('TR_IF_01.png', 1, { cat: 'img', origName: 'Field.PNG', addedAt: 3 }), file('stats.csv', 1, { cat: 'sheet', addedAt: 1 })] });
  const e2 = exp('Blot', '2026-11-13', { files: [file('TR_WB_01.tif', 1, { cat: 'img', addedAt: 2 })] });
  const pairs = allFiles(project('P', 'C', [e1, e2]));

  test('filters by category and by the run-together text of names and title', () => {
    const names = (cat, q) => dataRows(pairs, cat, q).map(([f]) => f.name);
    assert.deepEqual(names('all', ''), ['TR_IF_01.png', 'TR_WB_01.tif', 'stats.csv']);
    assert.deepEqual(names('img', ''), ['TR_IF_01.png', 'TR_WB_01.tif']);
    assert.deepEqual(names('all', '  field  '), ['TR_IF_01.png']);
    assert.deepEqual(names('all', 'pngfield'), ['TR_IF_01.png']);
    assert.deepEqual(names('all', 'csvgfp'), ['stats.csv']);
    assert.deepEqual(names('all', '阳性'), ['TR_IF_01.png', 'stats.csv']);
    assert.deepEqual(names('sheet', 'blot'), []);
    assert.deepEqual(names('all', '   '), names('all', ''));
  });

  test('an empty table says what emptied it: no files, the category, or the search words', () => {
    const d = doc([project('P', 'C', [e1, e2])]);
    const cases = [
      [d, ui({ tab: 'data', cat: 'zip' }), /这个分类下没有文件/],
      [d, ui({ tab: 'data', q: ' <nothing> ' }), /没有文件名含搜索词的文件.*搜索词：<\/span> <span data-noi18n>&lt;nothing&gt;<\/span>.*data-act="search-all"/],
      [doc([project('P', 'C', [exp('none', '2026-01-01')])]), ui({ tab: 'data', q: 'x' }), /这个课题还没有文件/],
    ];
    for (const [dd, v, want] of cases) {
      const html = viewHTML(dd, v, noThumb);
      assert.match(html, want);
      assert.doesNotMatch(html, /还没有文件.*搜索词|这个分类下没有文件.*搜索词/);
      assert.match(html, new RegExp(`class="is-on" data-cat="${v.cat}"`));
    }
  });
});

describe('record tab', () => {
  const when = new Date(2026, 10, 20, 14, 5, 9).getTime();
  const e1 = exp('late', '2026-11-13', { notes: 'n', body: 'line 1\n  line 2' });
  const e2 = exp('early', '2026-11-06', { updatedAt: when, fields: [['细胞', 'HEK293T'], ['质粒', '']] });
  const e3 = exp('late twin', '2026-11-13');
  const p = project('P', 'C', [e1, e2, e3], { owner: '', goal: '目标' });

  test('experiments in date order, equal dates in creation order', () => {
    const html = viewHTML(doc([p]), ui({ tab: 'record' }), noThumb);
    assert.deepEqual(order(html, 'data-edit-exp'), [e2.id, e1.id, e3.id]);
    assert.match(html, /3 次实验/);
    assert.match(html, /负责人 <span data-noi18n>—<\/span>/);
    assert.match(html, /课题目标：/);
    assert.match(html, /更新于 /);
    // A record written as plain text keeps its line breaks.
    assert.match(html, /<div class="rec-body rec-md" data-noi18n><p>line 1<br>\nline 2<\/p>\n<\/div>/);
    assert.match(html, /<li><span>细胞<\/span>：<span data-noi18n>HEK293T<\/span><\/li><\/ul>/);
  });

  test('the audit section counts every entry and lists the newest 20, newest first', () => {
    const audit = Array.from({ length: 300 }, (_, i) => ({ id: `a${i}`, ts: i, action: '编辑记录', detail: `d${i}` }));
    const html = viewHTML(doc([p], { audit }), ui({ tab: 'record' }), noThumb);
    assert.match(html, /审计日志<\/span><span class="sec-n">300 条/);
    const details = [...html.matchAll(/audit-detail" data-noi18n>([^<]+)</g)].map((m) => m[1]);
    assert.equal(details.length, 20);
    assert.equal(details[0], 'd299');
    assert.equal(details.at(-1), 'd280');
  });

  test('an empty log and a project without experiments say so', () => {
    const html = viewHTML(doc([project('P', 'C')], { audit: undefined }), ui({ tab: 'record' }), noThumb);
    assert.match(html, /还没有实验记录。/);
    assert.match(html, /还没有操作记录。/);
    assert.match(html, /审计日志<\/span><span class="sec-n">0 条/);
  });

  test('long unbroken record text, fields and notes can be wrapped; the title is clipped', () => {
    const n = 100000;
    const e = exp('T'.repeat(n), '2026-11-13', { body: 'b'.repeat(n), notes: 'n'.repeat(n), fields: [['细胞', 'c'.repeat(n)]] });
    const html = viewHTML(doc([project('P', 'C', [e])]), ui({ tab: 'record' }), noThumb);
    const body = html.match(/<div class="rec-body rec-md" data-noi18n><p>([^]*?)<\/p>/)[1];
    assert.equal(body.replaceAll('<wbr>', ''), 'b'.repeat(n));
    assert.ok(body.split('<wbr>').every((piece) => piece.length <= 64));
    for (const c of ['c', 'n']) assert.match(html, new RegExp(`>${c.repeat(64)}<wbr>${c.repeat(64)}<wbr>`));
    assert.match(html, new RegExp(`<span class="rec-title" data-noi18n title="T{${n}}">T{120}…</span>`));
  });

  test('any tab key other than exp or data is the record tab', () => {
    assert.match(viewHTML(doc([p]), ui({ tab: 'whatever' }), noThumb), /数据台账/);
  });
});

describe('data tab under a search, long', () => {
  test('the whole page markup holds every matching row, not only the part found for the screen', () => {
    const files = Array.from({ length: 300 }, (_, i) => file(`R_${i}.${i % 2 ? 'csv' : 'png'}`, 1, { addedAt: i, cat: i % 2 ? 'sheet' : 'img' }));
    const d = doc([project('P', 'C', [exp('Run', '2026-01-01', { files })])]);
    for (const [cat, q, n] of [['all', 'png', 150], ['sheet', '', 150], ['sheet', 'r_1', 56]]) {
      const html = viewHTML(d, ui({ tab: 'data', cat, q }), noThumb);
      assert.equal((html.match(/class="dt-row/g) || []).length, n, `${cat} "${q}"`);
    }
  });
});

describe('experiment cards kept between redraws', () => {
  test('every change a card shows reaches the next redraw', () => {
    const urls = new Map();
    const thumb = (f) => urls.get(f.id) || '';
    const img = file('TR_WB_01.png', 1, { cat: 'img', addedAt: 1 });
    const e = exp('Blot', '2026-11-13', { files: [img], fields: [['样品', 'S1']] });
    const p = project('P', 'C-1', [e]);
    const d = doc([p]);
    let view = ui({ tab: 'exp' });
    const draw = () => viewHTML(d, view, thumb);
    const changes = [
      ['title', () => { e.title = 'Blot two'; }, /Blot two/],
      ['date', () => { e.date = '2026-11-20'; }, /2026-11-20/],
      ['record text', () => { e.body = 'A new body'; }, /A new body/],
      ['fields', () => { e.fields = [['样品', 'S2']]; }, /S2/],
      ['a field changed in place and recorded', () => { e.fields[0][1] = 'S3'; audit('编辑记录', 'x'); }, /S3/],
      ['a file added', () => e.files.push(file('TR_WB_02.tif', 1, { addedAt: 2 })), /TR_WB_02\.tif/],
      ['a version added', () => e.versions.push({ id: 'v1' }), /历史版本（1）/],
      ['a thumbnail arrived', () => urls.set(img.id, 'blob:thumb-1'), /blob:thumb-1/],
      ['the drop zone lit', () => { view = ui({ tab: 'exp', dropExp: e.id }); }, /exp-card is-hot/],
      ['the project code', () => { p.code = 'C-2'; }, /C-2\/WB\//],
    ];
    for (const [what, change, shows] of changes) {
      draw();
      change();
      assert.match(draw(), shows, what);
      assert.equal(draw(), viewHTML(d, view, (f) => thumb(f)), `${what}: the kept card equals a fresh one`);
    }
  });
});
