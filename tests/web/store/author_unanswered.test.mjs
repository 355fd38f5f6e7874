// A host that does not answer who the user is leaves the name out; the
// page's own writer id stands for the installation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installLocalStorage } from '../support/mini_dom.mjs';

const stored = installLocalStorage();
globalThis.window = { pellumHost: { invoke: () => Promise.reject('桌面端不可用') } };
const { learnAuthor } = await import('../../../web/app/src/store/author.js');

test('without answers: no name, no computer, the page\'s writer id', async () => {
  const who = await learnAuthor();
  assert.deepEqual(Object.keys(who), ['inst']);
  assert.equal(who.inst, stored.get('pellum-lab:writer'));
});
