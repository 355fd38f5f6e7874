// A failed host call as the page meets it: the bridge script the host places
// into the page (src/shell/bridge_script.h, run here as it is) turns the host's
// reply into a value that carries the kind and shows as the host's text.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { KINDS, failure, failureKind, failureText } from '../../../web/app/src/platform/failure.js';

const header = readFileSync(new URL('../../../src/shell/bridge_script.h', import.meta.url), 'utf8');
const script = header.slice(header.indexOf('R"JS(') + 5, header.indexOf(')JS"'));

// The bridge over a message channel that answers every post with `reply`.
function bridgeAnswering(reply) {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        pellum: { postMessage: (message) => { posted.push(message); return Promise.resolve(JSON.stringify(reply)); } },
      },
    },
  };
  window.window = window;
  vm.runInNewContext(script, window);
  return { host: window.pellumHost, posted };
}

const rejection = (promise) => promise.then(() => assert.fail('the call should fail'), (e) => e);

describe('a failed host call', () => {
  test('carries the reply\'s kind and shows as its text wherever it is made a string', async () => {
    const cases = [
      [{ ok: false, error: '归档已取消', kind: 'cancelled' }, 'cancelled', '归档已取消'],
      [{ ok: false, error: '写入文件失败：No space left on device (os error 28)', kind: 'no_space' }, 'no_space',
        '写入文件失败：No space left on device (os error 28)'],
      // A reply without a kind (an older host) is a plain failure.
      [{ ok: false, error: 'unknown command `x`' }, 'failed', 'unknown command `x`'],
    ];
    for (const [reply, kind, text] of cases) {
      const e = await rejection(bridgeAnswering(reply).host.invoke('copy_into_archive', {}));
      assert.equal(failureKind(e), kind);
      assert.equal(failureText(e), text);
      // Every way the page turns a failure into a string today.
      // (An Error of the script's own realm here, as it is of the page's in the web view.)
      const isError = Object.prototype.toString.call(e) === '[object Error]';
      assert.deepEqual([String(e), `${e}`, '' + e, e.message, isError], [text, text, text, text, true]);
    }
  });

  test('answers the value of a call that succeeds', async () => {
    const { host, posted } = bridgeAnswering({ ok: true, value: { n: 1 } });
    assert.equal(JSON.stringify(await host.invoke('workspace_info', { root: '/r' })), '{"n":1}');
    assert.deepEqual(JSON.parse(posted[0]), { command: 'workspace_info', args: { root: '/r' } });
  });

  test('arguments the bridge cannot send are refused as invalid before anything is posted', async () => {
    const { host, posted } = bridgeAnswering({ ok: true, value: null });
    const cyclic = {};
    cyclic.self = cyclic;
    for (const call of [() => host.invoke('x', cyclic), () => host.invoke('x', {}, { text: 3 })]) {
      const e = await rejection(call());
      assert.equal(failureKind(e), KINDS.invalid);
      assert.match(String(e), /^invalid args: /);
    }
    assert.equal(posted.length, 0);
  });

  test('without the host the call fails as unavailable', async () => {
    const saved = globalThis.window;
    globalThis.window = {};
    try {
      const { T } = await import('../../../web/app/src/platform/host.js');
      const e = await rejection(T.invoke('workspace_info', {}));
      assert.deepEqual([failureKind(e), String(e)], [KINDS.unavailable, '桌面端不可用']);
    } finally {
      if (saved === undefined) delete globalThis.window;
      else globalThis.window = saved;
    }
  });
});

describe('failureKind and failureText', () => {
  test('take any rejection: a failure, a plain text, an Error, nothing', () => {
    const cases = [
      [failure('conflict', '记录已被更新'), 'conflict', '记录已被更新'],
      [failure('', 'x'), 'failed', 'x'],
      ['复制失败', 'failed', '复制失败'],
      [new TypeError('boom'), 'failed', 'boom'],
      [undefined, 'failed', ''],
      [null, 'failed', ''],
    ];
    for (const [rejected, kind, text] of cases) assert.deepEqual([failureKind(rejected), failureText(rejected)], [kind, text]);
  });
});
