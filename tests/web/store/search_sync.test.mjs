// What the page sends to the host's index: everything the first time, then
// only what an edit, a deletion or a new file changed; everything again when
// the index was made anew; nothing when nothing changed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/mini_dom.mjs';

const dom = installDom(['toastWrap']);
const calls = [];
let generation = 'g1';
dom.win.pellumHost = {
  invoke: (command, args) => {
    calls.push({ command, args });
    return Promise.resolve({ generation, failed: [] });
  },
};
const { syncIndex } = await import('../../../web/app/src/store/search_sync.js');
const model = await import('../../../web/app/src/model/model.js');
const { noteChange } = await import('../../../web/app/src/model/project_index.js');
const { doc, project, exp, file } = await import('../support/workspace.mjs');

after(() => { delete globalThis.window; delete globalThis.document; });

test('a whole sync first, then only the changes, and a whole one after the index was made anew', async () => {
  const e = exp('Blot', '2026-11-13', { fields: [['抗体', 'GAPDH']], files: [file('a.pdf', 1, { path: '/lab/a.pdf' })] });
  const gone = exp('Other', '2026-11-12', { body: 'old text' });
  const p = project('P', 'C', [e, gone]);
  model.setState(doc([p]));
  model.setArchiveRoot('/lab');
  await syncIndex();
  assert.equal(calls.length, 1);
  assert.equal(calls[0].args.full, true);
  assert.ok(calls[0].args.items.some((i) => i.kind === 'content' && i.path === '/lab/a.pdf'));

  await syncIndex();
  assert.equal(calls.length, 1, 'nothing changed, nothing sent');

  e.fields[0][1] = 'β-actin';
  p.experiments = [e];
  e.files.push(file('b.csv', 2, { path: '/lab/b.csv' }));
  noteChange();
  await syncIndex();
  const { args } = calls[1];
  assert.equal(args.full, false);
  assert.deepEqual(args.items.map((i) => i.key).sort(),
    [`c:${e.files[1].id}`, `e:${e.id}:f0`, `f:${e.files[1].id}`].sort());
  assert.ok(args.removed.includes(`e:${gone.id}:body`) && args.removed.includes(`e:${gone.id}`));

  generation = 'g2';
  await syncIndex({ force: true });
  assert.equal(calls[2].args.full, true);
  // The project, the experiment, its field, and two files by name and by text.
  assert.equal(calls[2].args.items.length, 7);
});
