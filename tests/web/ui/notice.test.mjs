import assert from 'node:assert/strict';
import { test } from 'node:test';

import { installPage } from '../support/page.mjs';
import { TOAST_LIFE_MS, toast } from '../../../web/app/src/ui/notice.js';

// The notices' elements as the page would hold them: shown, faded, removed.
function trackedPage() {
  const page = installPage();
  const made = [];
  globalThis.document.createElement = () => {
    const el = { className: '', innerHTML: '', out: false, removed: false, setAttribute() {}, classList: { add: (c) => { if (c === 'is-out') el.out = true; } }, remove() { el.removed = true; } };
    made.push(el);
    return el;
  };
  return { ...page, made };
}

const timers = () => process.getActiveResourcesInfo().filter((r) => r === 'Timeout').length;

test('a notice holds no timer that keeps the process alive', () => {
  const { texts } = trackedPage();
  const before = timers();
  toast('已归档 3 个文件');
  toast('归档失败', 'warn');
  assert.deepEqual(texts(), ['info:已归档 3 个文件', 'warn:归档失败']);
  assert.equal(timers(), before);
});

test('a notice fades after its life and is then taken away', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { made } = trackedPage();
  toast('已保存');
  const [el] = made;
  t.mock.timers.tick(TOAST_LIFE_MS - 1);
  assert.deepEqual([el.out, el.removed], [false, false]);
  t.mock.timers.tick(1);
  assert.deepEqual([el.out, el.removed], [true, false]);
  t.mock.timers.tick(1000);
  assert.deepEqual([el.out, el.removed], [true, true]);
});
