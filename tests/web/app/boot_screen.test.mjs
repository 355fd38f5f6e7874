// The boot screen at start: held back while the start is quick, shown once it
// has taken a while, and the application frame revealed on every way the boot
// draws. The page head's start script runs as it is, on mocked timers.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { El } from '../support/mini_dom.mjs';
import { INDEX_HTML } from '../support/i18n_env.mjs';
import { idb, loadWorkspace, model, store, sample } from '../support/boot_page.mjs';

const { hideBoot, BOOT_FADE_MS } = await import('../../../web/app/src/app/boot.js');

function startScript() {
  const head = INDEX_HTML.slice(0, INDEX_HTML.indexOf('</head>'));
  const found = [...head.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).filter((s) => s.includes('early.bootScreenDue'));
  assert.equal(found.length, 1, 'one start script in the head');
  return found[0];
}

// A page with its root element and boot screen, the head's start script run.
function startPage() {
  const root = new El('html');
  const body = new El('body');
  const boot = body.append(new El('boot'));
  globalThis.document = { documentElement: root, body, getElementById: (id) => (id === 'boot' && boot.parent ? boot : null) };
  // The entry object as the head's first script leaves it.
  window.pellumPage = { early: {} };
  vm.runInThisContext(startScript());
  return { root, boot, classes: () => [...root.classes].sort() };
}

const storedDoc = () => ({ v: 2, activeId: 'p_a', projects: [{ id: 'p_a', experiments: [] }], audit: [] });

async function putStored(doc) {
  model.setState(doc);
  store.persist();
  await store.flush();
}

// How the boot can draw: the stored document, or the sample when nothing
// usable is stored.
const ways = [
  ['a stored document', () => putStored(storedDoc())],
  ['nothing stored', async () => {}],
  ['a stored document without projects', () => putStored({ v: 2, activeId: null, projects: [], audit: [] })],
];

beforeEach(async () => {
  await store.flush();
  idb.stores.get('kv')?.clear();
  mock.timers.enable({ apis: ['setTimeout'] });
});

afterEach(() => {
  mock.timers.reset();
  delete globalThis.document;
});

describe('a quick start', () => {
  for (const [name, prepare] of ways) {
    test(`${name}: the frame is revealed and the boot screen never shows`, async () => {
      await prepare();
      const page = startPage();
      assert.deepEqual(page.classes(), ['starting'], 'frame unseen, boot screen held back');
      await loadWorkspace(sample);
      assert.deepEqual(page.classes(), [], 'revealed before the boot is done');
      mock.timers.tick(60000);
      assert.deepEqual(page.classes(), [], 'the boot screen\'s wait was cancelled');
      hideBoot();
      assert.equal(page.boot.parent, null, 'a boot screen that never showed goes at once');
    });
  }
});

describe('a slow start', () => {
  test('the boot screen shows after a moment, stays until the workspace is drawn, then fades and goes', async () => {
    await putStored(storedDoc());
    const page = startPage();
    mock.timers.tick(60000);
    assert.deepEqual(page.classes(), ['boot-shown', 'starting']);
    await loadWorkspace(sample);
    assert.deepEqual(page.classes(), ['boot-shown']);
    assert.ok(page.boot.parent, 'still there when the workspace is drawn');
    hideBoot();
    assert.ok(page.boot.classes.has('is-out'), 'fading out');
    assert.ok(page.boot.parent, 'above the workspace while it fades');
    mock.timers.tick(BOOT_FADE_MS + 50);
    assert.equal(page.boot.parent, null);
  });

  test('the boot screen shows only once the start has taken longer than a quick one', () => {
    const page = startPage();
    mock.timers.tick(300);
    assert.deepEqual(page.classes(), ['starting']);
    mock.timers.tick(60000);
    assert.deepEqual(page.classes(), ['boot-shown', 'starting']);
  });
});

// Last: a failed read blocks saving for the rest of the page's life.
test('a failed read: the sample is drawn and the frame revealed', async () => {
  await putStored(storedDoc());
  idb.failGet = true;
  const page = startPage();
  await loadWorkspace(sample);
  assert.equal(model.state.activeId, 'p_sample');
  assert.deepEqual(page.classes(), []);
  mock.timers.tick(60000);
  assert.deepEqual(page.classes(), []);
});
