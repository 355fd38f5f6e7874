// What the start makes of the local store: the stored document, the sample
// workspace, and a store that could not be read.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { storedDocument } from '../support/fake-idb.mjs';
import { idb, loadWorkspace, model, store, sample } from '../support/boot_page.mjs';

const stored = () => storedDocument(idb);

async function putStored(doc) {
  model.setState(doc);
  store.persist();
  await store.flush();
}

beforeEach(async () => {
  await store.flush();
  idb.failGet = false;
  idb.stores.get('kv')?.clear();
});

describe('loadWorkspace', () => {
  test('nothing stored: the sample becomes the document and is saved', async () => {
    await loadWorkspace(sample);
    assert.equal(model.state.activeId, 'p_sample');
    await store.flush();
    assert.equal(stored().projects[0].id, 'p_sample');
    assert.equal(stored().v, 1, 'saved as built; the next load upgrades it');
  });

  test('a value without projects counts as nothing stored', async () => {
    await putStored({ v: 2, note: 'not a workspace' });
    await loadWorkspace(sample);
    await store.flush();
    assert.equal(stored().projects[0].id, 'p_sample');
  });

  test('a stored document is upgraded, gets an active project, and is not rewritten at once', async () => {
    const doc = { v: 1, activeId: null, projects: [{ id: 'p_a', experiments: [{ id: 'e_a', notes: 'n' }] }, { id: 'p_b', experiments: [] }] };
    await putStored(doc);
    idb.writes.length = 0;
    await loadWorkspace(sample);
    assert.equal(model.state.v, 2);
    assert.equal(model.state.activeId, 'p_a');
    assert.equal(model.state.projects[0].experiments[0].body, 'n');
    await store.flush();
    assert.equal(idb.writes.length, 0);
  });

  test('a stored document without projects is replaced by the saved sample', async () => {
    await putStored({ v: 2, activeId: null, projects: [], audit: [] });
    await loadWorkspace(sample);
    await store.flush();
    assert.equal(stored().projects[0].id, 'p_sample');
  });

  test('a read started before the boot is used as it is, not repeated', async () => {
    await putStored({ v: 2, activeId: 'p_early', projects: [{ id: 'p_early', experiments: [] }], audit: [] });
    const early = store.loadState().then((doc) => ({ doc }), (error) => ({ error }));
    await early;
    // Whatever the store holds by now, the boot shows what the early read found.
    await putStored({ v: 2, activeId: 'p_later', projects: [{ id: 'p_later', experiments: [] }], audit: [] });
    await loadWorkspace(sample, early);
    assert.equal(model.state.activeId, 'p_early');
  });

  // Last: a failed read blocks saving for the rest of the page's life.
  test('a failed read shows the sample and never writes over the stored document', async () => {
    const mine = { v: 2, activeId: 'p_mine', projects: [{ id: 'p_mine', experiments: [] }], audit: [] };
    await putStored(mine);
    idb.failGet = true;
    idb.writes.length = 0;
    await loadWorkspace(sample);
    await new Promise((r) => setTimeout(r, 5));
    assert.equal(model.state.activeId, 'p_sample');
    model.audit('新建课题', 'later change');
    store.persist();
    await new Promise((r) => setTimeout(r, store.SAVE_DELAY_MS + 50));
    await store.flush();
    assert.deepEqual(idb.writes, []);
    assert.equal(localStorage.getItem(store.STATE_KEY), null);
    idb.failGet = false;
    assert.equal((await store.loadState()).activeId, 'p_mine');
  });
});
