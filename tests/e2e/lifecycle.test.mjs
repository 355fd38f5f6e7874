// The program's own start and end, without WebDriver: the close confirmation
// and its exit code, and the fatal start-up error.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';

import { binaryPath, removeHome, requestClose, waitForWindow, windowsNamed } from './lib/app.mjs';
import { TITLE } from './lib/identity.mjs';
import { until, within } from './lib/wait.mjs';

function start(env = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-life-'));
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, '[]');
  const child = spawn(binaryPath(), [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      PELLUM_DIALOG_ANSWERS: answers,
      PELLUM_PRODUCT_SITE: 'http://127.0.0.1:9',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  const answer = (...list) =>
    fs.writeFileSync(answers, JSON.stringify([...JSON.parse(fs.readFileSync(answers, 'utf8')), ...list]));
  const pending = () => JSON.parse(fs.readFileSync(answers, 'utf8'));
  return { child, home, exited, answer, pending };
}

describe('lifecycle', () => {
  it('asks on every close request; "取消" keeps the window, "退出" exits with 0', async () => {
    const app = start();
    try {
      const win = await waitForWindow(TITLE);
      app.answer('取消', '取消');
      requestClose(win);
      requestClose(win);
      await until(() => app.pending().length === 0, { what: () => `each close request to open its own box: ${JSON.stringify(app.pending())}` });
      assert.equal(windowsNamed(TITLE).length, 1);
      assert.equal(app.child.exitCode, null);

      // A third request opens a third box, so the program still ran after both
      // "取消": its answer is taken, and only it ends the program.
      app.answer('退出');
      requestClose(win);
      const end = await within(app.exited, 30000, 'still running');
      assert.notEqual(end, 'still running');
      assert.deepEqual(app.pending(), []);
      assert.equal(end.code, 0);
    } finally {
      app.child.kill('SIGKILL');
      removeHome(app.home);
    }
  });

  it('ends with the fatal start-up message when there is no display', async () => {
    const app = start({ DISPLAY: '', WAYLAND_DISPLAY: '' });
    const end = await app.exited;
    removeHome(app.home);
    assert.notEqual(end.code, 0);
    assert.match(end.stderr, /^error while running Pellum Lab: /m);
  });
});
