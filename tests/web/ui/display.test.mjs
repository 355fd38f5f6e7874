import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { esc, fmtSize, excerpt, chipText, CHIP_LEN, clipText, breakable, RUN_LEN, shortDate, fileIcon, localDate, localDateTime } from '../../../web/app/src/ui/display.js';
import { setTranslator } from '../support/i18n_env.mjs';

describe('fmtSize', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [612000, '598 KB'],
    [1048575, '1024 KB'], [1048576, '1.0 MB'], [2574032, '2.5 MB'],
    [undefined, '—'], [null, '—'], ['12', '—'], [NaN, '—'],
  ];
  for (const [bytes, text] of cases) test(`${bytes} → ${text}`, () => assert.equal(fmtSize(bytes), text));
});

describe('esc', () => {
  test('escapes the five markup characters', () => {
    assert.equal(esc(`<img src=x onerror="a('&')">`), '&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;');
  });
  test('missing values become empty, numbers become text', () => {
    assert.deepEqual([esc(null), esc(undefined), esc(0), esc('已归档')], ['', '', '0', '已归档']);
  });
  test('an escaped value is not unescaped by a second pass', () => {
    assert.equal(esc('&lt;'), '&amp;lt;');
  });
});

describe('chip text', () => {
  test('up to 60 characters drawn whole, longer ones cut with an ellipsis, pairs never split', () => {
    const cases = [
      ['', ''],
      ['6', '6'],
      ['a'.repeat(CHIP_LEN), 'a'.repeat(CHIP_LEN)],
      ['a'.repeat(CHIP_LEN + 1), `${'a'.repeat(CHIP_LEN)}…`],
      ['🧪'.repeat(CHIP_LEN), '🧪'.repeat(CHIP_LEN)],
      ['🧪'.repeat(CHIP_LEN + 1), `${'🧪'.repeat(CHIP_LEN)}…`],
      [`a${'🧪'.repeat(CHIP_LEN)}`, `a${'🧪'.repeat(CHIP_LEN - 1)}…`],
      ['x'.repeat(100000), `${'x'.repeat(CHIP_LEN)}…`],
    ];
    for (const [value, shown] of cases) assert.equal(chipText(value), shown, value.slice(0, 8));
  });
});

describe('clipped text', () => {
  test('any limit: whole up to it, cut with an ellipsis beyond, pairs never split', () => {
    const cases = [
      [null, 5, ''],
      ['abcde', 5, 'abcde'],
      ['abcdef', 5, 'abcde…'],
      ['🧪🧪🧪🧪🧪', 5, '🧪🧪🧪🧪🧪'],
      ['🧪🧪🧪🧪🧪🧪', 5, '🧪🧪🧪🧪🧪…'],
      ['T'.repeat(200000), 120, `${'T'.repeat(120)}…`],
    ];
    for (const [value, max, shown] of cases) assert.equal(clipText(value, max), shown, `${String(value).slice(0, 8)}/${max}`);
  });
});

describe('breakable text', () => {
  const run = (c, n) => c.repeat(n);
  test('long runs get a break opportunity after every run length, nothing else changes', () => {
    const cases = [
      ['', ''],
      ['short words stay as they are', 'short words stay as they are'],
      [run('a', RUN_LEN), run('a', RUN_LEN)],
      [run('a', RUN_LEN + 1), `${run('a', RUN_LEN)}<wbr>a`],
      [run('a', 2 * RUN_LEN), `${run('a', RUN_LEN)}<wbr>${run('a', RUN_LEN)}`],
      // White space starts a new run.
      [`${run('a', RUN_LEN)} ${run('b', RUN_LEN)}\n${run('c', 3)}`, `${run('a', RUN_LEN)} ${run('b', RUN_LEN)}\n${run('c', 3)}`],
      // Counted in characters: a pair is never split.
      [run('🧪', RUN_LEN + 2), `${run('🧪', RUN_LEN)}<wbr>🧪🧪`],
      // Markup characters are escaped whole, never cut inside an entity.
      [run('<', RUN_LEN + 1), `${run('&lt;', RUN_LEN)}<wbr>&lt;`],
    ];
    for (const [value, html] of cases) assert.equal(breakable(value), html, value.slice(0, 12));
  });
  test('the text read back without the breaks is the text', () => {
    const text = `${run('x', 1000)} <b>&amp; ${run('测', 300)}\n${run('🧪', 129)}`;
    const back = breakable(text).replaceAll('<wbr>', '').replaceAll('&lt;', '<').replaceAll('&gt;', '>').replaceAll('&amp;', '&');
    assert.equal(back, text);
  });
});

describe('excerpt', () => {
  const x = (n) => '测'.repeat(n);
  test('120 characters show no ellipsis, 121 do', () => {
    assert.equal(excerpt(x(120)), x(120));
    assert.equal(excerpt(x(121)), `${x(120)}…`);
  });
  test('whitespace runs shrink to one space before the cut', () => {
    assert.equal(excerpt('目的：\n\n比较   三种\t试剂'), '目的： 比较 三种 试剂');
  });
  test('a long body shrunk below 120 still ends in an ellipsis', () => {
    const body = `${'a'.repeat(60)}${' '.repeat(70)}b`;
    assert.equal(excerpt(body), `${'a'.repeat(60)} b…`);
  });
  test('characters outside the basic plane count once and are never split', () => {
    const body = '🧪'.repeat(121);
    assert.equal(excerpt(body), `${'🧪'.repeat(120)}…`);
    assert.equal(excerpt('🧪'.repeat(120)), '🧪'.repeat(120));
  });
  test('empty or missing body', () => {
    assert.equal(excerpt(''), '');
    assert.equal(excerpt(undefined), '');
  });
});

test('shortDate in Chinese drops leading zeros', () => {
  assert.equal(shortDate(new Date(2026, 10, 6, 9).getTime()), '11月6日');
  assert.equal(shortDate(new Date(2026, 0, 15).getTime()), '1月15日');
});

test('shortDate in English uses the month abbreviation', () => {
  setTranslator({ lang: 'en', locale: 'en-US', t: (s) => s });
  try {
    assert.equal(shortDate(new Date(2026, 10, 6).getTime()), 'Nov 6');
  } finally {
    setTranslator(undefined);
  }
});

test('file icon: thumbnail when a URL is known, badge otherwise, unknown categories as FILE', () => {
  assert.match(fileIcon({ cat: 'img' }, 'blob:x"y'), /<img src="blob:x&quot;y"/);
  assert.match(fileIcon({ cat: 'img' }, ''), /class="file-ic cat-img">IMG</);
  assert.match(fileIcon({ cat: '" onclick="x' }, ''), /class="file-ic cat-other">FILE</);
});

// The dates and times the views write out, in each language, against what the
// engine's own locale formatting writes for the same time; under time zones on
// both sides of UTC, with and without daylight saving.
describe('local dates and times read as the engine writes them', () => {
  const LANGS = [['zh', 'zh-CN'], ['en', 'en-US']];
  const ZONES = ['UTC', 'Asia/Shanghai', 'America/New_York', 'Pacific/Kiritimati', 'America/St_Johns'];
  const TIMES = [
    0, 1, Date.UTC(2026, 10, 13, 14, 5, 9), Date.UTC(2026, 0, 1, 0, 0, 0), Date.UTC(2026, 0, 1, 12, 0, 0),
    Date.UTC(2026, 0, 1, 11, 59, 59), Date.UTC(1999, 11, 31, 23, 59, 59, 999), Date.UTC(2026, 2, 8, 7, 0, 0),
    Date.UTC(2026, 10, 1, 5, 30, 0), Date.UTC(2024, 1, 29, 16, 0, 0), Date.UTC(9999, 11, 31, 23, 59, 59),
    Date.UTC(10000, 0, 1), Date.UTC(1583, 0, 2), Date.UTC(1583, 0, 1, 23, 59, 59), Date.UTC(1200, 5, 1),
    -1000, 8.64e15, -8.64e15, 8.64e15 + 1, NaN, Date.UTC(2026, 4, 5, 3, 4, 5), '2026-11-13T08:00:00Z',
  ];
  const zone = process.env.TZ;
  for (const tz of ZONES) {
    for (const [lang, loc] of LANGS) {
      test(`${lang} in ${tz}`, () => {
        process.env.TZ = tz;
        setTranslator({ lang, locale: loc, t: (s) => s });
        try {
          for (const ts of TIMES) {
            assert.equal(localDate(ts), new Date(ts).toLocaleDateString(loc), `${ts}`);
            assert.equal(localDateTime(ts), new Date(ts).toLocaleString(loc), `${ts}`);
          }
        } finally {
          setTranslator(undefined);
          if (zone === undefined) delete process.env.TZ;
          else process.env.TZ = zone;
        }
      });
    }
  }

  test('the shapes written out, in UTC', () => {
    process.env.TZ = 'UTC';
    try {
      const ts = Date.UTC(2026, 6, 4, 7, 0, 3);
      const noon = Date.UTC(2026, 10, 13, 12, 5, 9);
      assert.deepEqual([localDate(ts), localDateTime(ts), localDateTime(0), localDateTime(noon)],
        ['2026/7/4', '2026/7/4 07:00:03', '1970/1/1 00:00:00', '2026/11/13 12:05:09']);
      setTranslator({ lang: 'en', locale: 'en-US', t: (s) => s });
      assert.deepEqual([localDate(ts), localDateTime(ts), localDateTime(0), localDateTime(noon)],
        ['7/4/2026', '7/4/2026, 7:00:03 AM', '1/1/1970, 12:00:00 AM', '11/13/2026, 12:05:09 PM']);
    } finally {
      setTranslator(undefined);
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});
