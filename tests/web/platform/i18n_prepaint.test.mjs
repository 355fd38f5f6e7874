import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { INDEX_HTML, loadTranslator, makeStorage } from '../support/i18n_env.mjs';

// The inline script in the page's head that sets theme and language before anything is painted.
function prePaintScript() {
  const head = INDEX_HTML.slice(0, INDEX_HTML.indexOf('</head>'));
  const scripts = [...head.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  const found = scripts.filter((s) => s.includes('pellum-lab:theme'));
  assert.equal(found.length, 1, 'one inline pre-paint script in the head');
  return found[0];
}

function runPrePaint({ stored = {}, storage = null, systemDark = false, matchMedia = true, navLanguage = 'zh-CN' }) {
  const attrs = new Map([['lang', 'zh-CN']]);
  const ctx = {
    document: { documentElement: { setAttribute: (k, v) => attrs.set(k, String(v)), getAttribute: (k) => attrs.get(k) ?? null } },
    localStorage: storage || makeStorage(stored),
    navigator: navLanguage === undefined ? {} : { language: navLanguage },
  };
  if (matchMedia) {
    ctx.matchMedia = (q) => ({ matches: q === '(prefers-color-scheme: dark)' && systemDark });
  }
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(prePaintScript(), ctx);
  return attrs;
}

test('the pre-paint script comes before the style sheet and the page scripts', () => {
  const script = INDEX_HTML.indexOf('pellum-lab:theme');
  assert.ok(script > 0 && script < INDEX_HTML.indexOf('<link rel="stylesheet"'));
  assert.ok(script < INDEX_HTML.indexOf('<body'));
});

test('theme: a stored choice wins, otherwise the system setting, never stored', () => {
  // [stored theme, system dark, expected]
  const cases = [
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    [undefined, true, 'dark'],
    [undefined, false, 'light'],
    ['blue', true, 'dark'],
    ['DARK', false, 'light'],
  ];
  for (const [theme, systemDark, expected] of cases) {
    const storage = makeStorage(theme === undefined ? {} : { 'pellum-lab:theme': theme });
    const attrs = runPrePaint({ storage, systemDark });
    assert.equal(attrs.get('data-theme'), expected, `${theme} / dark system ${systemDark}`);
    assert.equal(storage.data.get('pellum-lab:theme'), theme, 'the default is applied, not stored');
  }
});

test('theme: no colour-scheme query or no readable store still gives a theme', () => {
  assert.equal(runPrePaint({ matchMedia: false }).get('data-theme'), 'light');
  const storage = makeStorage({ 'pellum-lab:theme': 'light' }, { readThrows: true });
  assert.equal(runPrePaint({ storage, systemDark: true }).get('data-theme'), 'dark');
});

test('language: the same decision as the translator, for every case', () => {
  // [stored language, web view language tag, root lang]
  const cases = [
    ['en', 'zh-CN', 'en'],
    ['zh', 'en-US', 'zh-CN'],
    [undefined, 'zh-TW', 'zh-CN'],
    [undefined, 'en-GB', 'en'],
    [undefined, 'de', 'en'],
    [undefined, undefined, 'zh-CN'],
    ['fr', 'zh-HK', 'zh-CN'],
    ['fr', 'de', 'en'],
  ];
  for (const [lang, tag, expected] of cases) {
    const stored = lang === undefined ? {} : { 'pellum-lab:lang': lang };
    const label = `${lang} / ${tag}`;
    assert.equal(runPrePaint({ stored, navLanguage: tag }).get('lang'), expected, label);
    const env = loadTranslator({ stored, navLanguage: tag });
    assert.equal(env.html.getAttribute('lang'), expected, label);
  }
});

test('an unreadable store falls back to the language tag', () => {
  const storage = makeStorage({ 'pellum-lab:lang': 'zh' }, { readThrows: true });
  assert.equal(runPrePaint({ storage, navLanguage: 'en-US' }).get('lang'), 'en');
});
