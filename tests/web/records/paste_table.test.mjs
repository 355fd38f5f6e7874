// A range pasted from a spreadsheet becomes a Markdown table that the record
// then draws as that table: from the clipboard's tab-separated text and from
// its HTML, with the awkward cells spreadsheets make.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

import { pastedTable, tableFromText, tableFromHTML } from '../../../web/app/src/records/paste_table.js';
import { recordBlocks } from '../../../web/app/src/records/markdown.js';

const { DOMParser } = new JSDOM('').window;

// The table's cells as the record reads them back.
function cellsOf(markdown) {
  const blocks = recordBlocks(markdown);
  assert.equal(blocks.length, 1, markdown);
  assert.equal(blocks[0].type, 'table', markdown);
  return blocks[0].rows.map((r) => r.cells.map((runs) => runs.map((x) => x.text).join('')));
}

const clipboard = (data) => ({ getData: (type) => data[type] ?? '' });

describe('tab-separated text', () => {
  const CASES = [
    ['a range of Ct values, as a spreadsheet ends it with a line break', 'Sample\tGAPDH\tIL6\r\nA1\t18.21\t27.4\r\nA2\t18.35\t\r\n',
      [['Sample', 'GAPDH', 'IL6'], ['A1', '18.21', '27.4'], ['A2', '18.35', '']]],
    ['quoted cells: a tab, a line break, quotes and a bar inside', 'name\tnote\n"a\tb"\t"two\nlines"\n"say ""hi"""\tx|y\n',
      [['name', 'note'], ['a\tb', 'two\nlines'], ['say "hi"', 'x|y']]],
    ['one row is a header on its own', 'Gene\tCt', [['Gene', 'Ct']]],
  ];
  for (const [name, text, rows] of CASES) {
    test(name, () => assert.deepEqual(cellsOf(tableFromText(text)), rows));
  }

  test('numbers are aligned right, words left', () => {
    const md = tableFromText('Sample\tCt\nA1\t18.2\nA2\t-\n');
    assert.deepEqual(recordBlocks(md)[0].align, [null, null]);
    assert.deepEqual(recordBlocks(tableFromText('Sample\tCt\tfold\nA1\t18.2\t1,5\nA2\t\t2e-3\n'))[0].align, [null, 'right', 'right']);
  });

  test('text that is no range is left to the ordinary paste', () => {
    for (const text of ['plain words', 'one\ttab only\nbut a ragged\trow\there', 'no tabs\nat all', '', '\t\n']) {
      assert.equal(tableFromText(text), '', JSON.stringify(text));
    }
  });
});

describe('an HTML table', () => {
  test('as an office program puts it on the clipboard: styles, spans, breaks and paragraphs in cells', () => {
    const html = `<html><head><style>td { color: red }</style></head><body>
      <table border="1">
        <colgroup><col width="80"></colgroup>
        <tr><td><b>Gene</b></td><td colspan="2">Ct (rep 1 | rep 2)</td></tr>
        <tr><td>GAPDH<br>reference</td><td>18.2</td><td>18.4</td></tr>
        <tr><td><p>IL6</p><p>target</p></td><td>  27.1 </td><td></td></tr>
      </table></body></html>`;
    assert.deepEqual(cellsOf(tableFromHTML(html, DOMParser)), [
      ['Gene', 'Ct (rep 1 | rep 2)', ''],
      ['GAPDH\nreference', '18.2', '18.4'],
      ['IL6\ntarget', '27.1', ''],
    ]);
  });

  test('nothing of it runs or loads: the markup only ever gives text', () => {
    const md = tableFromHTML('<table><tr><td><img src=x onerror=alert(1)>a<script>alert(2)</script></td><td><a href="javascript:x">b</a></td></tr></table>', DOMParser);
    assert.deepEqual(cellsOf(md), [['a', 'b']]);
  });

  test('the clipboard\'s table wins over its text; without one, tab-separated text serves', () => {
    const both = clipboard({ 'text/html': '<table><tr><td>x</td><td>y</td></tr></table>', 'text/plain': 'x y' });
    assert.deepEqual(cellsOf(pastedTable(both, DOMParser)), [['x', 'y']]);
    const text = clipboard({ 'text/html': '<p>no table</p>', 'text/plain': 'a\tb\n1\t2' });
    assert.deepEqual(cellsOf(pastedTable(text, DOMParser)), [['a', 'b'], ['1', '2']]);
    assert.equal(pastedTable(clipboard({ 'text/plain': 'just words' }), DOMParser), '');
  });
});
