// The typed blocks a Markdown record becomes, the workbook sheets sent to the
// host's write_xlsx, and the .docx written from the blocks, opened as a zip
// (yauzl) and read from its XML parts.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import yauzl from 'yauzl';

import { recordBlocks } from '../../../web/app/src/exchange/record_blocks.js';
import { xlsxSheets } from '../../../web/app/src/exchange/xlsx_export.js';
import { docxBytes } from '../../../web/app/src/exchange/docx_export.js';
import { pdfBlocks } from '../../../web/app/src/exchange/exports.js';
import { project, exp, file } from '../support/workspace.mjs';
import { loadTranslator, setTranslator } from '../support/i18n_env.mjs';

afterEach(() => setTranslator(undefined));

const TABLE = '| 样品 | Ct 值 |\n|---|---:|\n| A1 | 23.41 |\n| B2 | **21.07** |';

describe('record blocks from Markdown', () => {
  const cases = [
    ['a pasted table', TABLE, [{ t: 'table', text: '样品\tCt 值\nA1\t23.41\nB2\t21.07', rows: [['样品', 'Ct 值'], ['A1', '23.41'], ['B2', '21.07']] }]],
    ['nested, numbered and task lists', '- 一\n  - 二\n3. 三\n- [x] 做完\n- [ ] 未做', [
      { t: 'li', text: '一', depth: 0 }, { t: 'li', text: '二', depth: 1 }, { t: 'li', text: '三', depth: 0, mark: '3. ' },
      { t: 'li', text: '做完', depth: 0, checked: true }, { t: 'li', text: '未做', depth: 0, checked: false }]],
    ['headings of any level are the record\'s own', '# 结果\n### 细节', [{ t: 'h3', text: '结果' }, { t: 'h3', text: '细节' }]],
    ['bold, italic, code and a link as runs', '见 **协议** 与 *注* `x=1` [说明](https://example.org/a)', [{
      t: 'p', text: '见 协议 与 注 x=1 说明',
      runs: [{ text: '见 ' }, { text: '协议', bold: true }, { text: ' 与 ' }, { text: '注', italic: true }, { text: ' ' },
        { text: 'x=1', code: true }, { text: ' ' }, { text: '说明', link: 'https://example.org/a' }],
    }]],
    ['an archived image by name, and one the experiment lacks', '前\n![凝胶](gel.tif)\n后\n\n![](nope.png)', [
      { t: 'p', text: '前' }, { t: 'image', text: 'gel.tif · 凝胶', path: '/root/P/gel.tif' }, { t: 'p', text: '后' },
      { t: 'p', text: 'nope.png', runs: [{ text: 'nope.png', italic: true }] }]],
    ['raw HTML and script stay text', '<script>alert(1)</script>\n\n<img src=x onerror=alert(1)>', [
      { t: 'p', text: '<script>alert(1)</script>' }, { t: 'p', text: '<img src=x onerror=alert(1)>' }]],
    ['a plain-text body keeps its lines', '第一行\n第二行\n\n\n第三段', [{ t: 'p', text: '第一行\n第二行' }, { t: 'p', text: '第三段' }]],
    ['quotes and code', '> 引用\n\n```\nCt = 23\n```', [{ t: 'quote', text: '引用' }, { t: 'code', text: 'Ct = 23' }]],
    ['nothing but blanks', ' \n\t\n', []],
  ];
  for (const [name, body, expected] of cases) {
    test(name, () => {
      assert.deepEqual(recordBlocks(body, { imagePath: (src) => (src === 'gel.tif' ? '/root/P/gel.tif' : '') }), expected);
    });
  }

  test('the PDF report finds record images among the experiment\'s archived files', () => {
    const p = project('P', 'C', [exp('e', '2025-01-01', {
      body: `![](TR_WB_01.tif)\n\n![](gel%20raw.tif)\n\n${TABLE}`,
      files: [file('TR_WB_01.tif', 10, { path: '/root/C/TR_WB_01.tif' }), file('TR_WB_02.tif', 10, { origName: 'gel raw.tif', path: '/root/C/TR_WB_02.tif' })],
    })]);
    const blocks = pdfBlocks(p);
    assert.deepEqual(blocks.filter((b) => b.t === 'image').map((b) => b.path), ['/root/C/TR_WB_01.tif', '/root/C/TR_WB_02.tif']);
    assert.equal(blocks.filter((b) => b.t === 'table').length, 1);
  });
});

describe('workbook sheets', () => {
  const sample = () => project('转染', 'TR-01', [
    exp('B', '2025-03-01', { typeKey: 'wb', fields: [['样品数', '6'], ['抗体', 'GAPDH'], ['浓度', '0.25', 'mg/mL']], notes: 'n',
      files: [file('TR-01_WB_01.png', 612000, { origName: 'gel.png', addedAt: new Date(2025, 2, 1, 9, 5, 7).getTime() })] }),
    exp('A', '2024-12-31', { typeKey: 'qpcr', fields: [['样品数', '12'], ['引物', 'GAPDH-F']] }),
  ]);

  test('one column per field, numbers as numbers, units in the header, dates as dates', () => {
    const [experiments, files] = xlsxSheets(sample());
    assert.equal(experiments.name, '实验');
    assert.deepEqual(experiments.columns.map((c) => [c.header, c.type]), [
      ['实验标题', 'text'], ['实验类型', 'text'], ['实验日期', 'date'], ['样品数', 'number'], ['抗体', 'text'],
      ['浓度 (mg/mL)', 'number'], ['引物', 'text'], ['备注', 'text'], ['文件数', 'number']]);
    assert.deepEqual(experiments.rows, [
      ['B', 'Western Blot', '2025-03-01', 6, 'GAPDH', 0.25, null, 'n', 1],
      ['A', 'qPCR', '2024-12-31', 12, null, null, 'GAPDH-F', null, 0]]);
    assert.ok(experiments.columns.every((c) => c.width >= 8 && c.width <= 60));
    assert.deepEqual(files.columns.map((c) => c.type), ['text', 'text', 'text', 'text', 'date', 'text', 'text', 'number', 'date']);
    assert.deepEqual(files.rows, [['TR-01', '转染', 'Western Blot', 'B', '2025-03-01', 'TR-01_WB_01.png', 'gel.png', 612000, '2025-03-01 09:05:07']]);
  });

  test('a column with one value that is no date or no number is text, nothing lost', () => {
    const p = sample();
    p.experiments[1].date = '2024 年底';
    p.experiments[1].fields[0][1] = '十二';
    const [experiments] = xlsxSheets(p);
    assert.equal(experiments.columns[2].type, 'text');
    assert.equal(experiments.columns[3].type, 'text');
    assert.deepEqual(experiments.rows.map((r) => r.slice(2, 4)), [['2025-03-01', '6'], ['2024 年底', '十二']]);
  });

  test('English headers and sheet names', () => {
    setTranslator(loadTranslator({ stored: { 'pellum-lab:lang': 'en' } }).i18n);
    const [experiments, files] = xlsxSheets(sample());
    assert.deepEqual([experiments.name, files.name], ['Experiments', 'Data files']);
    assert.equal(experiments.columns[0].header, 'Experiment title');
  });
});

function zipEntries(buffer) {
  return new Promise((resolve, reject) => {
    yauzl.fromBuffer(buffer, { lazyEntries: true }, (err, zip) => {
      if (err) return reject(err);
      const entries = {};
      zip.on('entry', (entry) => zip.openReadStream(entry, (e, stream) => {
        if (e) return reject(e);
        const chunks = [];
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', () => {
          entries[entry.fileName] = Buffer.concat(chunks);
          zip.readEntry();
        });
      }));
      zip.on('end', () => resolve(entries));
      zip.readEntry();
    });
  });
}

describe('Word document (.docx)', () => {
  test('headings, table cells in order, links, lists, images and page numbers', async () => {
    const jpeg = Buffer.from('/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==', 'base64');
    const loaded = [];
    const blocks = [
      { t: 'h1', text: '课题' }, { t: 'h2', text: '1. 实验' },
      ...recordBlocks(`${TABLE}\n\n- [x] 完成\n\n见 [说明](https://example.org/a&b)\n\n![](gel.tif)\n\n![](gone.tif)`,
        { imagePath: (s) => `/root/${s}` }),
    ];
    const b64 = await docxBytes(blocks, {
      title: 'Pellum Lab Experiment Record',
      loadImage: async (path) => {
        loaded.push(path);
        if (path.endsWith('gone.tif')) throw new Error('no such file');
        return { bytes: jpeg, width: 2000, height: 1000 };
      },
    });
    const entries = await zipEntries(Buffer.from(b64, 'base64'));
    const xml = entries['word/document.xml'].toString();
    const texts = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]);
    assert.deepEqual(texts, ['课题', '1. 实验', '样品', 'Ct 值', 'A1', '23.41', 'B2', '21.07', '☑ ', '完成', '见 ', '说明', 'gel.tif', 'gone.tif']);
    assert.equal((xml.match(/<w:tbl>/g) || []).length, 1);
    assert.match(xml, /<w:tblHeader\/>/);
    assert.match(xml, /w:val="single"/);
    assert.deepEqual(loaded, ['/root/gel.tif', '/root/gone.tif']);
    // One picture, scaled to the text width: 600 px wide, half as high.
    assert.equal((xml.match(/<pic:pic /g) || []).length, 1);
    assert.match(xml, /<wp:extent cx="5715000" cy="2857500"\/>/);
    assert.ok(Object.keys(entries).some((n) => /^word\/media\/.+\.jpe?g$/.test(n)));
    const rels = entries['word/_rels/document.xml.rels'].toString();
    assert.match(rels, /Target="https:\/\/example\.org\/a&amp;b" TargetMode="External"/);
    const footer = Object.entries(entries).find(([n]) => /^word\/footer\d*\.xml$/.test(n))[1].toString();
    assert.match(footer, /PAGE/);
    assert.match(entries['docProps/core.xml'].toString(), /<dc:title>Pellum Lab Experiment Record<\/dc:title>/);
  });
});
