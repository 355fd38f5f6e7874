// The page's head asks the host what the boot will wait for (the chosen root's
// record and the kept writer id) before the scripts load; the boot takes those
// answers when it asks the same questions, and asks again otherwise.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';

import { INDEX_HTML } from '../support/i18n_env.mjs';
import { installDom, installLocalStorage } from '../support/mini_dom.mjs';

installDom([]);
const settings = installLocalStorage();
const calls = [];
const answers = { workspace_info: (a) => ({ root: a.root, generation: 3 }), workspace_writer_id: () => 'w-kept0000000000000' };
let failing = new Set();
const host = {
  invoke(command, args) {
    calls.push({ command, args });
    if (failing.has(command)) return Promise.reject(`no ${command}`);
    return Promise.resolve(answers[command](args));
  },
};
globalThis.window.pellumHost = host;
globalThis.pellumHost = host;

const copy = await import('../../../web/app/src/store/workspace_copy.js');

function headScript() {
  const head = INDEX_HTML.slice(0, INDEX_HTML.indexOf('</head>'));
  const found = [...head.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).filter((s) => s.includes('early.rootInfo'));
  assert.equal(found.length, 1, 'one inline script asks early');
  return found[0];
}

// The head's script as a new start of the page runs it, its answers left where the page finds them.
function runHead() {
  const ctx = { localStorage: globalThis.localStorage, Promise };
  ctx.window = ctx;
  ctx.pellumHost = host;
  vm.createContext(ctx);
  vm.runInContext(headScript(), ctx);
  globalThis.window.pellumPage = ctx.pellumPage;
}

const asked = (command) => calls.filter((c) => c.command === command).length;

beforeEach(() => {
  calls.length = 0;
  failing = new Set();
  settings.clear();
  copy.forgetWriterId();
  delete globalThis.window.pellumPage;
});

test('the boot takes the head\'s answers to its own questions, once', async () => {
  settings.set('pellum-lab:root', '/lab/data');
  settings.set('pellum-lab:writer', 'w-aaaaaaaaaaaaaaaaaa');
  runHead();
  assert.deepEqual(calls.map((c) => c.command).sort(), ['workspace_info', 'workspace_writer_id']);
  assert.deepEqual(await copy.rootInfo('/lab/data'), { root: '/lab/data', generation: 3 });
  assert.equal(await copy.settleWriterId(), 'w-kept0000000000000');
  assert.equal(asked('workspace_info'), 1);
  assert.equal(asked('workspace_writer_id'), 1);
  // A later look at the root is a question of its own.
  await copy.rootInfo('/lab/data');
  assert.equal(asked('workspace_info'), 2);
});

test('another question than the head\'s is asked anew', async () => {
  settings.set('pellum-lab:root', '/lab/old');
  settings.set('pellum-lab:writer', 'not an id');
  runHead();
  assert.equal(calls.length, 2);
  assert.deepEqual(await copy.rootInfo('/lab/new'), { root: '/lab/new', generation: 3 });
  assert.deepEqual(calls.at(-1), { command: 'workspace_info', args: { root: '/lab/new' } });
  // The page proposes an id of its own making, not the unreadable one the head sent.
  await copy.settleWriterId();
  const proposals = calls.filter((c) => c.command === 'workspace_writer_id').map((c) => c.args.proposed);
  assert.equal(proposals.length, 2);
  assert.notEqual(proposals[1], 'not an id');
});

test('nothing stored: the head asks nothing', () => {
  runHead();
  assert.deepEqual(calls, []);
  assert.equal('rootInfo' in globalThis.window.pellumPage.early, false);
});

test('a failed early answer is the boot\'s failed answer, as when it asks itself', async () => {
  settings.set('pellum-lab:root', '/lab/data');
  settings.set('pellum-lab:writer', 'w-aaaaaaaaaaaaaaaaaa');
  failing = new Set(['workspace_info', 'workspace_writer_id']);
  runHead();
  assert.equal(await copy.rootInfo('/lab/data'), null);
  assert.equal(await copy.settleWriterId(), 'w-aaaaaaaaaaaaaaaaaa', 'the page\'s own id serves');
  assert.equal(calls.length, 2, 'no second question');
});
