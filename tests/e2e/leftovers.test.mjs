// What interrupted work leaves on disk, in the real program: a program killed
// in the middle of an .eln import leaves its staging folder and a temporary
// copy, and a killed download its partial file; the next start removes them
// and says so, but never what another running program is still writing,
// which "verify archive" shows with its size until it can go.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch, processEnded } from './lib/app.mjs';
import { until } from './lib/wait.mjs';
import { crateFor, writeEln } from '../support/eln_files.mjs';

const MB = 1024 * 1024;
const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// Every notice from now on, as shown; in English the translator rewrites it on the next frame.
const WATCH = `
  window.__notices = [...document.querySelectorAll('#toastWrap .toast:not(.job-notice)')];
  new MutationObserver((list) => {
    for (const m of list) for (const n of m.addedNodes) if (n.classList && n.classList.contains('toast') && !n.classList.contains('job-notice')) window.__notices.push(n);
  }).observe(document.getElementById('toastWrap'), { childList: true });
  return true;`;
const noticeShown = (zh, en) => `return (window.__notices || []).some((n) => {
  const t = n.querySelector('.toast-msg').textContent;
  return t === ${JSON.stringify(zh)} || t === ${JSON.stringify(en)};
});`;

// Hidden names under the root, the records folder aside.
const leftoversIn = (root) => (fs.existsSync(root)
  ? fs.readdirSync(root, { recursive: true }).filter((f) => /(^|\/)\.pellum-(import|part)-/.test(f)).sort() : []);

// Another running program writing into a folder: flock(1) holds the lock on it.
function holdLock(folder) {
  const child = spawn('flock', ['--exclusive', '--nonblock', folder, 'sh', '-c', 'echo locked; exec cat >/dev/null'],
    { stdio: ['pipe', 'pipe', 'inherit'], detached: true });
  const locked = new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => (String(d).startsWith('locked') ? resolve() : reject(new Error(String(d)))));
    child.once('exit', (code) => reject(new Error(`flock ended with ${code}`)));
  });
  return { locked, end: () => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* ended */ } } };
}

describe('leftovers of interrupted work', () => {
  let app;
  let home;
  let root;
  let holder;

  before(() => {
    home = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || '/tmp'), 'pellum-e2e-'));
    root = path.join(home, 'Documents', 'PellumLab');
  });
  after(async () => {
    holder?.end();
    await app?.stop();
    app?.cleanup();
  });

  it('an import killed part way leaves its staging folder and a temporary copy; the next start removes them', async () => {
    const eln = path.join(home, 'in', 'gel.eln');
    fs.mkdirSync(path.dirname(eln), { recursive: true });
    writeEln(eln, [
      { name: 'T/ro-crate-metadata.json', data: crateFor(['gel.tif']) },
      { name: 'T/exp/gel.tif', data: randomBytes(8 * MB) },
    ]);
    // The import's archiving step waits at its first byte, so the kill below
    // comes while both its folders are on disk.
    const budget = path.join(home, 'copy-budget');
    fs.writeFileSync(budget, '0');
    app = await launch({ home, env: { PELLUM_COPY_BUDGET: budget } });
    await app.session.waitFor(booted, { timeout: 20000 });
    app.answer(eln);
    await app.session.execute('window.pellumPage.menu("import-eln"); return true;');
    await until(() => leftoversIn(root).some((f) => f.includes('.pellum-part-')), { timeout: 30000, what: 'a part file of the import' });
    const staged = leftoversIn(root).filter((f) => /^\.pellum-import-\d+$/.test(f));
    assert.equal(staged.length, 1, leftoversIn(root).join());
    const pid = app.programPid();
    process.kill(pid, 'SIGKILL');
    await until(() => processEnded(pid), { timeout: 30000, what: 'the program to end' });
    await app.stop();
    app = null;
    assert.equal(fs.statSync(path.join(root, staged[0], '0', '0', 'gel.tif')).size, 8 * MB, 'the staged file stays behind');

    // A partial download that a killed update left.
    const downloads = path.join(home, '.cache', 'com.pellumlab.desktop', 'lab-update');
    fs.mkdirSync(downloads, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(downloads, 'pellum-lab_0.2.0_amd64.part'), Buffer.alloc(2 * MB));

    fs.rmSync(budget);
    app = await launch({ home });
    // Watched from before the boot: the start's notice may come and go before the workspace counts as drawn.
    await app.session.execute(WATCH);
    await app.session.waitFor(booted, { timeout: 20000 });
    await app.session.waitFor(noticeShown('已清除中断操作留下的 3 个临时文件（10.0 MB）',
      'Removed 3 temporary files left by interrupted work (10.0 MB)'), { timeout: 20000 });
    assert.deepEqual(leftoversIn(root), []);
    assert.deepEqual(fs.readdirSync(downloads), []);
  });

  it('what another running program writes stays, shown by verify with its size until it can be cleared', async () => {
    const busyFolder = path.join(root, 'TR-2026-013', 'IF', '20261114');
    fs.mkdirSync(busyFolder, { recursive: true });
    const busy = path.join(busyFolder, '.pellum-part-Bz9x01');
    fs.writeFileSync(busy, Buffer.alloc(3 * MB));
    const stale = path.join(root, 'TR-2026-013', 'WB', '20261113', '.pellum-part-Qw3e4r');
    fs.mkdirSync(path.dirname(stale), { recursive: true });
    fs.writeFileSync(stale, Buffer.alloc(MB / 2));
    holder = holdLock(busyFolder);
    await holder.locked;

    await app.stop();
    app = await launch({ home });
    // Watched from before the boot: the start's notice may come and go before the workspace counts as drawn.
    await app.session.execute(WATCH);
    await app.session.waitFor(booted, { timeout: 20000 });
    await app.session.waitFor(noticeShown('已清除中断操作留下的 1 个临时文件（512 KB）',
      'Removed 1 temporary file left by interrupted work (512 KB)'), { timeout: 20000 });
    assert.equal(fs.existsSync(stale), false);
    assert.equal(fs.statSync(busy).size, 3 * MB, 'a copy another program is writing stays');

    const verify = async () => {
      await app.session.execute('document.getElementById("btnVerify").click(); return true;');
      await app.session.waitFor('return !!document.querySelector("#modalBody .vf-list");', { timeout: 30000 });
      return app.session.execute(`return {
        rows: [...document.querySelectorAll('#modalBody .vf-leftover')].map((r) => [r.querySelector('.vf-flag').textContent,
          r.querySelector('.vf-name').textContent, r.querySelector('.vf-size').textContent, r.querySelector('[data-reveal]').getAttribute('data-reveal')]),
        clear: document.querySelector('#modalFoot [data-clear]')?.textContent ?? null,
      };`);
    };
    const flag = (zh, en) => [zh, en];
    const first = await verify();
    assert.equal(first.rows.length, 1);
    assert.ok(flag('正在写入', 'Being written').includes(first.rows[0][0]), first.rows[0][0]);
    assert.deepEqual(first.rows[0].slice(1), ['.pellum-part-Bz9x01', '3.0 MB', busy]);
    assert.equal(first.clear, null, 'nothing can be cleared while it is written');
    await app.session.execute('document.querySelector("#modalFoot [data-close]").click(); return true;');

    // The other program ends: the same copy is a leftover now.
    holder.end();
    holder = null;
    await until(async () => {
      const again = await verify();
      await app.session.execute('document.querySelector("#modalFoot [data-close]")?.click(); return true;');
      return again.clear !== null;
    }, { timeout: 30000, what: 'the copy offered for removal' });
    const second = await verify();
    assert.ok(flag('临时文件', 'Temporary file').includes(second.rows[0][0]), second.rows[0][0]);
    assert.ok(['清除临时文件（1）', 'Remove temporary files (1)'].includes(second.clear), second.clear);
    await app.session.click(await app.session.find('#modalFoot [data-clear]'));
    await app.session.waitFor(noticeShown('已清除中断操作留下的 1 个临时文件（3.0 MB）',
      'Removed 1 temporary file left by interrupted work (3.0 MB)'), { timeout: 20000 });
    assert.equal(fs.existsSync(busy), false);
  });
});
