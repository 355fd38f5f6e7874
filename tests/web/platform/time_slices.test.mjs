// A slice's pause in a window: resumed by the message the window posts to
// itself, one pause per message in order, and by nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Slice } from '../../../web/app/src/platform/time_slices.js';

// A window whose posted messages wait in `outbox` until the test delivers them.
class HeldWindow extends EventTarget {
  constructor() {
    super();
    this.outbox = [];
  }

  postMessage(data) {
    this.outbox.push(data);
  }

  deliver(data, source = this) {
    const ev = new Event('message');
    ev.data = data;
    ev.source = source;
    this.dispatchEvent(ev);
  }

  deliverAll() {
    for (const data of this.outbox.splice(0)) this.deliver(data);
  }
}

const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

test('pauses resume one per posted message, in order, and never from anything else', async (t) => {
  const win = new HeldWindow();
  globalThis.window = win;
  t.after(() => delete globalThis.window);

  const resumed = [];
  const pauses = [1, 2, 3].map((n) => new Slice().pause().then(() => resumed.push(n)));
  assert.equal(win.outbox.length, 3, 'each pause posts one message');
  const [token] = win.outbox;
  assert.match(token, /^pellum-slice:/);

  // Other messages: the page's own with other data, and the same text from
  // another window. They resume nothing and still reach other listeners.
  const seen = [];
  win.addEventListener('message', (e) => seen.push(e.data));
  win.deliver('from the page');
  win.deliver(token, new HeldWindow());
  await turn();
  assert.deepEqual(resumed, []);
  assert.deepEqual(seen, ['from the page', token]);

  win.deliver(win.outbox.shift());
  await turn();
  assert.deepEqual(resumed, [1]);
  assert.deepEqual(seen, ['from the page', token], 'a pause\'s own message stops with it');

  win.deliverAll();
  await Promise.all(pauses);
  assert.deepEqual(resumed, [1, 2, 3]);
});
