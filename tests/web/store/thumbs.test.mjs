import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { until } from '../support/until.mjs';

const { archivedThumbURL, holdRequestsUntil } = await import('../../../web/app/src/store/thumbs.js');

// A host whose every copy is made; records the addresses the page fetched.
function fakeHost() {
  const asked = [];
  globalThis.window = { pellumHost: { convertFileSrc: (p) => `pellum-file://${p}` } };
  const realFetch = globalThis.fetch;
  globalThis.fetch = async (url) => {
    asked.push(url);
    return new Response(new Blob(['webp'], { type: 'image/webp' }), { status: 200 });
  };
  return {
    asked,
    restore() {
      delete globalThis.window;
      globalThis.fetch = realFetch;
    },
  };
}

function gate() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const image = (id) => ({ id, cat: 'img', ext: 'png', name: `${id}.png`, path: `/lab/${id}.png` });

for (const [name, settle] of [['shown', (g) => g.resolve()], ['failed boot', (g) => g.reject(new Error('boot failed'))]]) {
  test(`thumbnails asked for while held are fetched once each when the gate settles (${name})`, async () => {
    const host = fakeHost();
    try {
      const held = gate();
      holdRequestsUntil(held.promise);
      const a = image(`hold_a_${name}`);
      const b = image(`hold_b_${name}`);
      // Several drawings before the first frame: badges, and nothing asked of the host yet.
      for (let i = 0; i < 3; i += 1) {
        assert.equal(archivedThumbURL(a), '');
        assert.equal(archivedThumbURL(b), '');
      }
      await sleep(5);
      assert.deepEqual(host.asked, []);
      settle(held);
      await until(() => archivedThumbURL(a) !== '' && archivedThumbURL(b) !== '');
      assert.deepEqual(host.asked, [`pellum-file://${a.path}?thumb=96`, `pellum-file://${b.path}?thumb=96`]);
      assert.match(archivedThumbURL(a), /^blob:/);
      // Once released, a new image is asked for at once.
      const c = image(`hold_c_${name}`);
      assert.equal(archivedThumbURL(c), '');
      assert.equal(host.asked.length, 3);
    } finally {
      host.restore();
    }
  });
}

test('a later hold replaces an earlier one: each releases only what it held', async () => {
  const host = fakeHost();
  try {
    const first = gate();
    const second = gate();
    holdRequestsUntil(first.promise);
    const early = image('replace_early');
    archivedThumbURL(early);
    holdRequestsUntil(second.promise);
    const late = image('replace_late');
    archivedThumbURL(late);
    first.resolve();
    await sleep(5);
    assert.deepEqual(host.asked, [`pellum-file://${early.path}?thumb=96`]);
    second.resolve();
    await until(() => host.asked.length === 2);
    assert.equal(host.asked[1], `pellum-file://${late.path}?thumb=96`);
  } finally {
    host.restore();
  }
});
