// Every item of the native menu bar, as the host builds it: the ones the host
// passes on reach something the page does — a control pressed, a dialog, a
// host call, a notice or the translator's language or theme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

import { installDom, installLocalStorage } from '../support/mini_dom.mjs';
import { setTranslator } from '../support/i18n_env.mjs';
import { until } from '../support/until.mjs';
import { doc, project, exp, file } from '../support/workspace.mjs';
import { onMenuItem } from '../../../web/app/src/app/desktop.js';
import { closeModal, isModalOpen } from '../../../web/app/src/ui/dialogs.js';
import { T } from '../../../web/app/src/platform/host.js';
import * as model from '../../../web/app/src/model/model.js';

const TOOL = resolve(process.env.PELLUM_MENU_ITEMS || 'build-test/tests/menu_items');
const REGIONS = ['toastWrap', 'storageLine', 'btnNewProject', 'searchInput', 'modalRoot', 'modalTitle', 'modalBody', 'modalFoot'];

function menuItems() {
  assert.ok(existsSync(TOOL), `${TOOL} is built by the test preset`);
  const run = spawnSync(TOOL, { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// A page with a project to act on and an archive root, where everything an
// item can do is seen: returns what has happened so far.
function watchedPage() {
  const dom = installDom(REGIONS);
  dom.byId('modalRoot').hidden = true;
  installLocalStorage();
  const seen = [];
  for (const id of REGIONS) dom.byId(id).addEventListener('click', () => seen.push(`press ${id}`));
  dom.win.pellumHost = {
    invoke(command) {
      seen.push(`host ${command}`);
      return Promise.resolve(null);
    },
  };
  T.on = true;
  const record = (name) => (value) => seen.push(`${name} ${value}`);
  setTranslator({ lang: 'zh', t: (s) => s, setTheme: record('theme'), setLang: record('lang') });
  model.setState(doc([project('P', 'TR-1', [exp('WB', '2026-11-13', { files: [file('TR-1_WB_20261113_01.png', 3)] })])]));
  model.setArchiveRoot('/lab/data');
  return () => [...seen, ...(isModalOpen() ? ['dialog'] : []), ...dom.notices()];
}

test('every item the host passes on reaches something the page does', async () => {
  const items = menuItems();
  const passedOn = items.filter((item) => item.action === 'page');
  assert.ok(passedOn.length > 0, JSON.stringify(items));
  try {
    for (const item of passedOn) {
      const happened = watchedPage();
      onMenuItem(item.id);
      await until(() => happened().length > 0).catch(() => {});
      assert.notDeepEqual(happened(), [], `${item.id} (${item.label}) does nothing in the page`);
      if (process.env.SHOW) console.error(item.id, happened());
      closeModal();
    }
  } finally {
    setTranslator(undefined);
    T.on = false;
  }
});
