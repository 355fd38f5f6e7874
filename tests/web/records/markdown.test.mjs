// Records drawn from Markdown: what each kind of input becomes in the page,
// what no input can make (a script, a handler, an outside address), the same
// rules without a document to sanitise on, and the plain text and block list
// the other writers read.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

import { renderRecord, recordText, recordBlocks, recordImage } from '../../../web/app/src/records/markdown.js';
import { loadTranslator, setTranslator } from '../support/i18n_env.mjs';

const exp = {
  id: 'e1',
  files: [
    { id: 'f1', name: 'TR-1_WB_20261113_01.tif', origName: 'gel 1.tif', cat: 'img', path: '/lab/TR-1/WB/20261113/TR-1_WB_20261113_01.tif' },
    { id: 'f2', name: 'TR-1_WB_20261113_02.png', origName: 'blot.png', cat: 'img' }, // kept in the page
  ],
};

const FILE_SOURCE = 'pellum://app/__file__/';
let page;

function withPage() {
  page = new JSDOM('<!doctype html><body></body>').window;
  page.pellumHost = { convertFileSrc: (p) => FILE_SOURCE + encodeURIComponent(p) };
  globalThis.window = page;
}

// The markup as the page would hold it.
function drawn(html) {
  const box = new JSDOM('<!doctype html><body></body>').window.document.createElement('div');
  box.innerHTML = html;
  return box;
}

const render = (body, options) => drawn(renderRecord(body, exp, options));
const texts = (root, sel) => [...root.querySelectorAll(sel)].map((el) => el.textContent.trim());

describe('Markdown as the record tab draws it', () => {
  before(withPage);
  after(() => {
    delete globalThis.window;
  });

  const CASES = [
    ['a pasted table, numbers aligned right', '| Gene | Ct |\n| --- | ---: |\n| GAPDH | 18.2 |\n| ACTB | 17,9 |', (r) => {
      assert.deepEqual(texts(r, 'th'), ['Gene', 'Ct']);
      assert.deepEqual(texts(r, 'td'), ['GAPDH', '18.2', 'ACTB', '17,9']);
      assert.equal(r.querySelector('td:nth-child(2)').className, 'al-right');
      assert.equal(r.querySelector('[style]'), null);
    }],
    ['a cell with an escaped bar and a <br>', '| a | b |\n| - | - |\n| x \\| y | one<br>two |', (r) => {
      assert.deepEqual(texts(r, 'td'), ['x | y', 'one\ntwo']);
      assert.equal(r.querySelectorAll('td br').length, 1);
    }],
    ['nested and ordered lists', '1. one\n2. two\n   - inner\n\n3) three', (r) => {
      assert.deepEqual(texts(r, 'ol > li').map((t) => t.split('\n')[0]), ['one', 'two', 'three']);
      assert.deepEqual(texts(r, 'ol li ul li'), ['inner']);
      assert.equal(r.querySelector('ol + ol').getAttribute('start'), '3');
    }],
    ['a task list: boxes that show, never change', '- [x] lysis\n- [ ] transfer\n- not a task', (r) => {
      const boxes = [...r.querySelectorAll('li.task > input[type="checkbox"]')];
      assert.deepEqual(boxes.map((b) => [b.checked, b.disabled]), [[true, true], [false, true]]);
      assert.deepEqual(texts(r, 'li'), ['lysis', 'transfer', 'not a task']);
    }],
    ['headings, emphasis, strikethrough, code', '## Result\n\n**bold** *it* ~~gone~~ `Tris 20 mM`', (r) => {
      assert.equal(r.querySelector('h2').textContent, 'Result');
      assert.deepEqual(['strong', 'em', 's', 'code'].map((t) => r.querySelector(t)?.textContent), ['bold', 'it', 'gone', 'Tris 20 mM']);
    }],
    ['an archived image by its name, through the host\'s reduced copy', '![gel](TR-1_WB_20261113_01.tif)', (r) => {
      const img = r.querySelector('img');
      assert.equal(img.getAttribute('src'), `${FILE_SOURCE}${encodeURIComponent(exp.files[0].path)}?thumb=1600`);
      assert.equal(img.getAttribute('alt'), 'gel');
      assert.equal(img.getAttribute('data-prev'), 'f1');
    }],
    ['an unknown name: a placeholder naming it', '![x](TR-9_WB_20990101_01.png)', (r) => {
      assert.equal(r.querySelector('img'), null);
      assert.match(r.querySelector('.rec-img-missing').textContent, /找不到图片 TR-9_WB_20990101_01\.png/);
    }],
    ['a file kept in the page without its content yet', '![x](TR-1_WB_20261113_02.png)', (r) => {
      assert.equal(r.querySelector('img'), null);
      assert.match(r.querySelector('.rec-img-missing').textContent, /图片内容不可用/);
    }],
    ['links open outside, in the system browser', '[protocol](https://example.org/p), bare http://example.com/x?a=1 and <mailto:a@b.example>', (r) => {
      const links = [...r.querySelectorAll('a')];
      assert.deepEqual(links.map((a) => a.getAttribute('href')), ['https://example.org/p', 'http://example.com/x?a=1', 'mailto:a@b.example']);
      for (const a of links) assert.deepEqual([a.target, a.rel], ['_blank', 'noopener noreferrer']);
    }],
    ['an old plain-text record keeps its lines', 'Aim: titrate\n10 ug\n20 ug\n\nResult: 20 ug best', (r) => {
      assert.deepEqual(texts(r, 'p'), ['Aim: titrate\n10 ug\n20 ug', 'Result: 20 ug best']);
      assert.equal(r.querySelectorAll('p:first-child br').length, 2);
    }],
  ];
  for (const [name, body, check] of CASES) test(name, () => check(render(body)));

  test('an image of a file kept in the page shows through the address the caller gives', () => {
    const r = render('![blot](TR-1_WB_20261113_02.png)', { imageSrc: (f) => (f.path ? undefined : 'blob:pellum://app/1234'), open: false });
    const img = r.querySelector('img');
    assert.equal(img.getAttribute('src'), 'blob:pellum://app/1234');
    assert.equal(img.hasAttribute('data-prev'), false, 'the editor\'s preview opens nothing');
  });

  test('in English the placeholders are English', () => {
    setTranslator(loadTranslator({ stored: { 'pellum-lab:lang': 'en' } }).i18n);
    try {
      assert.match(render('![x](nope.png) ![y](https://x.example/y.png)').textContent, /Image not found nope\.png.*Only this experiment’s archived images can be shown/);
    } finally {
      setTranslator(undefined);
    }
  });
});

// Each is drawn with DOMPurify on the page's document and without a document;
// neither may hold anything that runs, loads from outside or leaves the page.
const XSS = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '<svg onload=alert(1)></svg><iframe src="https://evil.example"></iframe><style>body{display:none}</style>',
  '<a href="javascript:alert(1)">raw</a>',
  '[x](javascript:alert(1))',
  '[x](JaVaScRiPt:alert(1))',
  '[x](&#106;avascript:alert(1))',
  '<javascript:alert(1)>',
  '[x](vbscript:msgbox(1))',
  '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
  '[x](file:///etc/passwd)',
  '[x][ref]\n\n[ref]: javascript:alert(1)',
  '[x](https://a.example "t\\" onmouseover=\\"alert(1)")',
  '![a](data:image/png;base64,iVBORw0KGgo=)',
  '![a](http://evil.example/x.png)',
  '![a](https://evil.example/x.png)',
  '![a](//evil.example/x.png)',
  '![a](/etc/passwd.png)',
  '![a](pellum://app/__file__/%2Fetc%2Fshadow.png)',
  '![x" onerror="alert(1)](TR-1_WB_20261113_01.tif)',
  '| <script>alert(1)</script> | [x](javascript:alert(1)) |\n| - | - |\n| ![a](http://evil.example/x.png) | <img src=x onerror=alert(1)> |',
  '- [x] <input type="text" onfocus=alert(1) autofocus>',
];

function assertHarmless(root, input) {
  const all = [...root.querySelectorAll('*')];
  const allowed = new Set(['H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'P', 'BR', 'HR', 'STRONG', 'EM', 'S', 'CODE', 'PRE', 'BLOCKQUOTE',
    'UL', 'OL', 'LI', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'A', 'IMG', 'INPUT', 'SPAN', 'WBR']);
  for (const el of all) {
    assert.ok(allowed.has(el.tagName), `${el.tagName} from ${input}`);
    for (const a of el.attributes) {
      assert.ok(!/^on/i.test(a.name), `${a.name} on ${el.tagName} from ${input}`);
      assert.notEqual(a.name, 'style', input);
    }
  }
  for (const a of root.querySelectorAll('a[href]')) assert.match(a.getAttribute('href'), /^(https?:|mailto:)/, input);
  for (const img of root.querySelectorAll('img')) assert.ok(img.getAttribute('src').startsWith(FILE_SOURCE + encodeURIComponent('/lab/')), `${img.getAttribute('src')} from ${input}`);
  for (const box of root.querySelectorAll('input')) assert.deepEqual([box.type, box.disabled], ['checkbox', true], input);
}

describe('no record can run script or load from outside', () => {
  test('sanitised on the page\'s document', () => {
    withPage();
    try {
      for (const input of XSS) assertHarmless(render(input), input);
      // The text of what was refused is still there to read.
      assert.match(render('<script>alert(1)</script>').textContent, /<script>alert\(1\)<\/script>/);
      assert.equal(render('[x](javascript:alert(1))').textContent.trim(), 'x');
    } finally {
      delete globalThis.window;
    }
  });

  test('built to the same rules where there is no document (a view drawn in node)', () => {
    assert.equal(globalThis.window, undefined);
    for (const input of XSS) {
      const html = renderRecord(input, { ...exp, files: exp.files.map((f) => ({ ...f })) }, { imageSrc: (f) => (f.path ? `${FILE_SOURCE}${encodeURIComponent(f.path)}` : '') });
      assertHarmless(drawn(html), input);
    }
  });
});

describe('plain text and blocks for the other writers', () => {
  const BODY = [
    '# qPCR',
    '',
    'Ran **GAPDH** with *new* [primers](https://example.org/p) and `SYBR`.',
    'second line',
    '',
    '| Gene | Ct |',
    '| :-- | --: |',
    '| GAPDH | 18.2 |',
    '',
    '- [x] plate',
    '  - nested',
    '2. second',
    '',
    '![gel](TR-1_WB_20261113_01.tif)',
    '',
    '> quoted [bad](javascript:x)',
    '',
    '```',
    'raw <b>',
    '```',
    '---',
  ].join('\n');

  test('recordBlocks gives each block with its runs', () => {
    assert.deepEqual(recordBlocks(BODY), [
      { type: 'heading', level: 1, runs: [{ text: 'qPCR' }] },
      { type: 'paragraph', depth: 0, quote: false, runs: [
        { text: 'Ran ' }, { text: 'GAPDH', bold: true }, { text: ' with ' }, { text: 'new', italic: true }, { text: ' ' },
        { text: 'primers', link: 'https://example.org/p' }, { text: ' and ' }, { text: 'SYBR', code: true }, { text: '.' },
        { text: '\n' }, { text: 'second line' }] },
      { type: 'table', align: ['left', 'right'], rows: [
        { header: true, cells: [[{ text: 'Gene' }], [{ text: 'Ct' }]] },
        { header: false, cells: [[{ text: 'GAPDH' }], [{ text: '18.2' }]] }] },
      { type: 'item', depth: 1, ordered: false, number: null, checked: true, runs: [{ text: 'plate' }] },
      { type: 'item', depth: 2, ordered: false, number: null, checked: null, runs: [{ text: 'nested' }] },
      { type: 'item', depth: 1, ordered: true, number: 2, checked: null, runs: [{ text: 'second' }] },
      { type: 'image', name: 'TR-1_WB_20261113_01.tif', alt: 'gel' },
      { type: 'paragraph', depth: 0, quote: true, runs: [{ text: 'quoted ' }, { text: 'bad' }] },
      { type: 'code', depth: 0, text: 'raw <b>' },
      { type: 'rule' },
    ]);
    assert.equal(recordImage(exp, 'TR-1_WB_20261113_01.tif'), exp.files[0]);
    assert.equal(recordImage(exp, 'nope.tif'), null);
  });

  test('recordText is the words without the marks, a line a block, cells by tabs', () => {
    assert.equal(recordText(BODY), 'qPCR\nRan GAPDH with new primers and SYBR.\nsecond line\nGene\tCt\nGAPDH\t18.2\nplate\nnested\nsecond\ngel\nquoted bad\nraw <b>');
    // An old plain-text record is its own text.
    assert.equal(recordText('Aim: titrate\n10 ug\n\nResult'), 'Aim: titrate\n10 ug\nResult');
    assert.equal(recordText(''), '');
    assert.equal(recordText(undefined), '');
  });
});
