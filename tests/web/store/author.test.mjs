// Who the page writes into each version: the host's answer for the user and
// the computer, and the installation's kept writer id; asked once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installLocalStorage } from '../support/mini_dom.mjs';

installLocalStorage();
const calls = [];
let answers = {};
globalThis.window = {
  pellumHost: {
    invoke(command, args) {
      calls.push(command);
      const a = answers[command];
      return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(typeof a === 'function' ? a(args) : a);
    },
  },
};
const { learnAuthor, author } = await import('../../../web/app/src/store/author.js');

test('asked once at start: the real name (else the login), the computer, the kept writer id', async () => {
  answers = { os_user: { name: '', login: 'lm', host: 'lab-pc' }, workspace_writer_id: 'w-kept01' };
  const first = learnAuthor();
  assert.equal(learnAuthor(), first);
  assert.deepEqual(await first, { name: 'lm', host: 'lab-pc', inst: 'w-kept01' });
  assert.deepEqual(author(), { name: 'lm', host: 'lab-pc', inst: 'w-kept01' });
  assert.deepEqual(calls.sort(), ['os_user', 'workspace_writer_id']);
});
