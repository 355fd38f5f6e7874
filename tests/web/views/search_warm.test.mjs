// The search keys made ahead of the first keystroke: held while the start's
// first frames are drawn, made once the hold settles.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { holdSearchWarmUntil, warmSearchKeys } from '../../../web/app/src/views/views.js';
import { setState } from '../../../web/app/src/model/model.js';
import { projectIndex } from '../../../web/app/src/model/project_index.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

async function until(check) {
  for (let i = 0; i < 1000 && !check(); i += 1) await turn();
  return check();
}

function workspace() {
  const files = Array.from({ length: 600 }, (_, i) => file(`gel_${i}.tif`, i + 1));
  const p = project('转染条件优化', 'TR-2026-013', [exp('蛋白印迹', '2026-01-01', { files })]);
  setState(doc([p]));
  return p;
}

test('held until the workspace is shown, then made; a hold that fails releases too', async () => {
  for (const outcome of ['resolve', 'reject']) {
    const p = workspace();
    let settle;
    const shown = new Promise((resolve, reject) => { settle = outcome === 'resolve' ? resolve : () => reject(new Error('boot failed')); });
    holdSearchWarmUntil(shown);
    warmSearchKeys();
    warmSearchKeys();
    // Several turns, each long enough for a slice that was not held.
    for (let i = 0; i < 5; i += 1) await turn();
    assert.equal(projectIndex(p).keyList, null, `${outcome}: no keys before the workspace is shown`);
    settle();
    assert.ok(await until(() => projectIndex(p).keyList), `${outcome}: keys made once shown`);
    assert.equal(projectIndex(p).keyList.length, 600);
  }
});

test('without a hold the keys are made at once', async () => {
  const p = workspace();
  warmSearchKeys();
  assert.ok(await until(() => projectIndex(p).keyList));
});
