// A store read that the page started before the boot and that failed: the boot
// treats it as its own failed read. In a file of its own, because a failed read
// blocks saving for the rest of the page's life.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { idb, loadWorkspace, model, store, sample } from '../support/boot_page.mjs';


test('an early read that failed shows the sample and never writes over the stored document', async () => {
  model.setState({ v: 2, activeId: 'p_mine', projects: [{ id: 'p_mine', experiments: [] }], audit: [] });
  store.persist();
  await store.flush();
  idb.failGet = true;
  const early = store.loadState().then((doc) => ({ doc }), (error) => ({ error }));
  idb.writes.length = 0;
  await loadWorkspace(sample, early);
  assert.equal(model.state.activeId, 'p_sample');
  model.audit('新建课题', 'later change');
  store.persist();
  await store.flush();
  assert.deepEqual(idb.writes, []);
  assert.equal(localStorage.getItem(store.STATE_KEY), null);
  idb.failGet = false;
  assert.equal((await store.loadState()).activeId, 'p_mine');
});
