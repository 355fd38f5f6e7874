// The record editor's toolbar as it changes the text: marks around the
// selection or a word to type over, prefixes on every touched line, blocks on
// lines of their own, and image names written so the record finds them again.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

import { applyTool, imageMarkdown } from '../../../web/app/src/editor/record_body.js';
import { recordBlocks } from '../../../web/app/src/records/markdown.js';

let dom;
before(() => {
  dom = new JSDOM('<!doctype html><body></body>');
});
after(() => dom.window.close());

// A text area holding `text` with the selection marked by [ and ].
function area(marked) {
  const el = dom.window.document.createElement('textarea');
  dom.window.document.body.append(el);
  const start = marked.indexOf('[');
  const end = marked.indexOf(']') - 1;
  el.value = marked.replace('[', '').replace(']', '');
  el.setSelectionRange(start, end);
  return el;
}
const shown = (el) => `${el.value.slice(0, el.selectionStart)}[${el.value.slice(el.selectionStart, el.selectionEnd)}]${el.value.slice(el.selectionEnd)}`;

describe('toolbar', () => {
  const CASES = [
    ['bold around a selection', 'Ct [18.2] mean', 'bold', 'Ct **[18.2]** mean'],
    ['bold with nothing selected: a word to type over', 'a [] b', 'bold', 'a **[粗体]** b'],
    ['italic', '[dilution]', 'italic', '*[dilution]*'],
    ['a heading on the caret\'s line', 'one\nRes[]ult\nthree', 'heading', 'one\n## Result[]\nthree'],
    ['a list over every touched line', 'x\n[a\nb]\ny', 'list', 'x\n- a\n- b[]\ny'],
    ['a checklist', '[lyse\nspin]', 'task', '- [ ] lyse\n- [ ] spin[]'],
    ['a link: the address selected to type over', 'see [protocol] now', 'link', 'see [protocol]([https://]) now'],
    ['a table in mid-text stands apart, its first header selected', 'before[]after', 'table', 'before\n\n| [列 1] | 列 2 |\n| --- | --- |\n|  |  |\n\nafter'],
  ];
  for (const [name, before, key, after] of CASES) {
    test(name, () => {
      const el = area(before);
      applyTool(el, key);
      assert.equal(shown(el), after);
    });
  }
});

describe('an image written into the record', () => {
  const CASES = [
    [{ name: 'TR-1_WB_20261113_01.tif', origName: 'gel [1].tif' }, '![gel \\[1\\]](TR-1_WB_20261113_01.tif)'],
    [{ name: 'TR-1_WB_20261113_01 (2).tif', origName: 'a.tif' }, '![a](<TR-1_WB_20261113_01 (2).tif>)'],
    [{ name: 'TR 1 WB.png' }, '![TR 1 WB](<TR 1 WB.png>)'],
  ];
  for (const [file, written] of CASES) {
    test(file.name, () => {
      assert.equal(imageMarkdown(file), written);
      assert.deepEqual(recordBlocks(written).map((b) => b.name), [file.name], 'the record reads the same name back');
    });
  }
});
