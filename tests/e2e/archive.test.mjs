// Archiving at lab scale in the real program: a batch of 300 MB copies off the
// window's thread with progress and cancel, nothing half-written survives a
// cancel, a close or a kill -9 (whose temporary copies the next start
// removes), and "verify archive" finds what changed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch, processEnded, requestClose } from './lib/app.mjs';
import { TITLE } from './lib/identity.mjs';
import { recordText } from './lib/record.mjs';
import { until } from './lib/wait.mjs';

const MB = 1024 * 1024;

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';
// A notice as shown, whatever the interface language of the machine; in
// English the translator rewrites it on the next frame.
const lastNotice = (zh, en, kind = 'toast') => `const t = document.querySelector('#toastWrap .toast:last-child');
  return !!t && t.className === '${kind}' && t.textContent.startsWith(document.documentElement.lang === 'en' ? '${en}' : '${zh}');`;

// Every archived file under a folder, relative names, sorted. The records
// folder (.pellum-lab: workspace copy and its history) is not archive data.
function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true })
    .filter((f) => f.split(path.sep)[0] !== '.pellum-lab')
    .filter((f) => fs.statSync(path.join(dir, f)).isFile())
    .sort();
}

function writeSources(dir, count, size) {
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  for (let i = 0; i < count; i += 1) {
    const chunk = Buffer.alloc(MB, i + 1);
    const file = path.join(dir, `raw_${i + 1}.tif`);
    const fd = fs.openSync(file, 'w');
    for (let n = 0; n < size / MB; n += 1) fs.writeSync(fd, chunk);
    fs.closeSync(fd);
    paths.push(file);
  }
  return paths;
}

// Records progress events and drops the given paths onto the newest experiment.
const DROP = `
  window.__events = [];
  const shown = window.pellumPage.archive;
  window.pellumPage.archive = (e) => { window.__events.push(e); shown(e); };
  window.pellumHost.emitDragDrop({ type: 'drop', paths: arguments[0] });
  return true;`;

describe('archiving a 300 MB batch', () => {
  let app;
  let sources;
  let budget;
  let root;

  before(async () => {
    // The copy may go only as far as this file says, so every step below is
    // reached while the copy is known to be running.
    const home = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || '/tmp'), 'pellum-e2e-'));
    budget = path.join(home, 'copy-budget');
    fs.writeFileSync(budget, '0');
    app = await launch({ home, env: { PELLUM_COPY_BUDGET: budget } });
    sources = writeSources(path.join(home, 'in'), 3, 100 * MB);
    root = path.join(home, 'Documents', 'PellumLab');
    await app.session.waitFor(booted, { timeout: 20000 });
  });

  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('answers the page while copying, reports growing progress, and a cancel leaves no archive file', async () => {
    await app.session.execute(DROP, sources);
    await app.session.waitFor('return window.__events.length > 0 && !document.getElementById("taskNotice").hidden;');

    // The copy waits at 0 bytes: these calls come back while it runs.
    const during = await app.session.execute('return { hidden: document.getElementById("taskNotice").hidden, n: window.__events.length };');
    assert.equal(during.hidden, false);
    assert.deepEqual((await app.invoke('default_root', {})).ok, true);
    assert.equal(await app.session.execute('return document.getElementById("taskNotice").hidden;'), false);

    fs.writeFileSync(budget, String(150 * MB));
    await app.session.waitFor('return window.__events.some((e) => e.bytes_done >= 150 * 1048576);', { timeout: 60000 });
    const events = await app.session.execute('return window.__events;');
    const done = events.map((e) => e.bytes_done);
    assert.ok(done.every((d, i) => i === 0 || d >= done[i - 1]), `bytes done never fall: ${done}`);
    assert.ok(done.at(-1) > done[0]);
    const last = events.at(-1);
    assert.equal(last.bytes_total, 300 * MB);
    assert.equal(last.file_count, 3);
    assert.equal(last.files_done, 1);
    assert.equal(last.current, 'raw_2.tif');
    const notice = await app.session.execute(
      'const b = document.getElementById("taskNotice"); return [b.querySelector(".task-count").textContent, b.querySelector(".task-name").textContent, b.querySelector(".task-bar").style.width];',
    );
    assert.deepEqual(notice, ['2/3', 'raw_2.tif', '50%']);

    await app.session.execute('document.querySelector("#taskNotice [data-task-cancel]").click(); return true;');
    await app.session.waitFor('return document.getElementById("taskNotice").hidden;', { timeout: 30000 });
    await app.session.waitFor(lastNotice('归档已取消', 'Archiving cancelled'));
    assert.deepEqual(filesUnder(root), []);
  });

  it('a drop during a batch waits for it; closing the window asks, cancels and exits cleanly', async () => {
    fs.writeFileSync(budget, String(10 * MB));
    await app.session.execute(DROP, sources.slice(0, 1));
    await app.session.waitFor('return window.__events.some((e) => e.bytes_done >= 10 * 1048576);', { timeout: 60000 });
    await app.session.execute('window.pellumHost.emitDragDrop({ type: "drop", paths: arguments[0] }); return true;', sources.slice(1, 2));
    const pid = app.programPid();
    app.answer('退出');
    const [win] = app.windowsNamed(TITLE);
    requestClose(win);
    await until(() => processEnded(pid), { timeout: 30000, what: 'the program to end' });
    assert.deepEqual(app.pendingAnswers(), []);
    assert.deepEqual(filesUnder(root), [], 'the running batch was rolled back and the queued one never started');
  });
});

describe('a kill -9 in the middle of a batch, and verify', () => {
  let app;
  let sources;
  let budget;
  let home;
  let root;

  before(async () => {
    home = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || '/tmp'), 'pellum-e2e-'));
    budget = path.join(home, 'copy-budget');
    fs.writeFileSync(budget, String(150 * MB));
    sources = writeSources(path.join(home, 'in'), 3, 100 * MB);
    root = path.join(home, 'Documents', 'PellumLab');
  });

  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('leaves no file under an archive name that is not complete', async () => {
    app = await launch({ home, env: { PELLUM_COPY_BUDGET: budget } });
    await app.session.waitFor(booted, { timeout: 20000 });
    await app.session.execute(DROP, sources);
    await app.session.waitFor('return window.__events.some((e) => e.bytes_done >= 150 * 1048576);', { timeout: 60000 });
    // The start's save of the sample is in the root before the crash.
    await until(() => fs.existsSync(path.join(root, '.pellum-lab', 'workspace.json')), { timeout: 30000, what: 'workspace.json' });
    const pid = app.programPid();
    process.kill(pid, 'SIGKILL');
    await until(() => processEnded(pid), { timeout: 30000, what: 'the program to end' });
    await app.stop();
    app = null;
    const left = filesUnder(root).map((f) => path.basename(f));
    assert.ok(left.length > 0, 'the copies in progress are on disk');
    for (const name of left) assert.match(name, /^\.pellum-part-/, `${name} is a temporary copy, not an archive name`);
  });

  it('the next start clears the leftovers; verify reports a changed and a missing file', async () => {
    fs.rmSync(budget);
    await app?.stop();
    // The web view writes its settings store lazily, so a crash can lose it
    // while the workspace.json written in that run stays: the worst case.
    fs.rmSync(path.join(home, '.local', 'share', 'com.pellumlab.desktop', 'localstorage'), { recursive: true, force: true });
    app = await launch({ home });
    await app.session.waitFor(booted, { timeout: 20000 });
    // Once the workspace is on screen the killed batch's temporary copies go.
    await app.session.waitFor(lastNotice('已清除中断操作留下的 ', 'Removed '), { timeout: 20000 });
    assert.deepEqual(filesUnder(root), []);
    const small = sources.map((s, i) => {
      const p = path.join(home, 'small', `well_${i + 1}.csv`);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, `plate ${i + 1}\n`);
      return p;
    });
    await app.session.execute(DROP, small);
    await app.session.waitFor(lastNotice('已归档 3 个文件', 'Archived 3 files'));
    const archived = filesUnder(root);
    assert.equal(archived.length, 3, `only the new batch: ${archived}`);
    assert.ok(archived.every((f) => !path.basename(f).startsWith('.pellum-part-')));

    // The save after the batch reaches the root under this installation's own
    // id although the page's settings store was lost: not kept aside as a
    // conflict, and no question at the start took the dialog.
    const records = path.join(root, '.pellum-lab');
    const conflicts = () => (fs.existsSync(records) ? fs.readdirSync(records).filter((n) => n.startsWith('conflict-')) : []);
    const rootNamesBatch = () => recordText(path.join(records, 'workspace.json')).includes('well_3.csv');
    await until(() => conflicts().length > 0 || rootNamesBatch(), { timeout: 30000, what: 'a conflict file or the batch in the record' });
    assert.deepEqual(conflicts(), []);

    const [changed, missing, intact] = archived.map((f) => path.join(root, f));
    fs.appendFileSync(changed, 'edited');
    fs.rmSync(missing);
    fs.writeFileSync(path.join(path.dirname(intact), 'stray.txt'), 'not recorded');

    await app.session.execute('document.getElementById("btnVerify").click(); return true;');
    try {
      await app.session.waitFor('return !!document.querySelector("#modalBody .vf-list");', { timeout: 30000 });
    } catch (e) {
      // What the page showed instead, so that a failure here says why.
      const seen = await app.session.execute(`return JSON.stringify({
        modal: document.getElementById('modalRoot')?.hidden === false ? document.getElementById('modalRoot').innerText.slice(0, 400) : null,
        task: document.getElementById('taskNotice')?.innerText || null,
        toasts: [...document.querySelectorAll('.toast')].map((t) => t.innerText),
        verifyButton: { hidden: document.getElementById('btnVerify')?.hidden, disabled: document.getElementById('btnVerify')?.disabled },
        events: (window.__events || []).slice(-3),
      });`).catch((err) => `unreadable: ${err}`);
      throw new Error(`${e.message}\npage: ${seen}`);
    }
    const rows = await app.session.execute(
      'return [...document.querySelectorAll("#modalBody .vf-row")].map((r) => [r.className.replace("vf-row ", ""), r.querySelector("[data-reveal]").getAttribute("data-reveal")]);',
    );
    const byPath = Object.fromEntries(rows.map(([state, p]) => [p, state]));
    assert.equal(byPath[changed], 'vf-changed');
    assert.equal(byPath[missing], 'vf-missing');
    assert.equal(byPath[intact], 'vf-intact');
    assert.equal(byPath[path.join(path.dirname(intact), 'stray.txt')], 'vf-unrecorded');
    assert.equal(fs.readFileSync(changed, 'utf8').endsWith('edited'), true, 'verify changes nothing');
    assert.equal(fs.existsSync(missing), false);
  });
});

// The program is killed once every file of a batch is under its archive name
// and before the page has recorded any of them (the host holds the batch's
// answer there: PELLUM_HOLD). The next start knows from the batch's journal in
// the root what it did, with the profile or without it.
describe('a kill -9 once a batch is under its archive names, before its records are saved', () => {
  const cases = [
    { what: 'the same profile', loseProfile: false },
    { what: 'a lost profile, recovered from the folder', loseProfile: true },
  ];
  for (const { what, loseProfile } of cases) {
    let app;
    let home;
    after(async () => {
      await app?.stop();
      app?.cleanup();
    });

    it(`the next start records the batch in its experiment (${what}), and the next batch goes on from it`, async () => {
      home = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || '/tmp'), 'pellum-e2e-'));
      const holds = path.join(home, 'holds');
      fs.mkdirSync(holds);
      const root = path.join(home, 'Documents', 'PellumLab');
      const recordFile = path.join(root, '.pellum-lab', 'workspace.json');
      const record = () => recordText(recordFile);
      app = await launch({ home, env: { PELLUM_HOLD: holds } });
      await app.session.waitFor(booted, { timeout: 20000 });
      const target = await app.session.execute(`const e = pellumLab.state.projects[0].experiments[0];
        return { id: e.id, files: e.files.length };`);
      // The experiment is in the root's record: a lost profile is recovered from it.
      await until(() => record().includes(target.id), { timeout: 30000, what: 'the experiment in the record' });
      const sources = ['plate_1.csv', 'plate_2.csv', 'plate_3.csv'].map((name, i) => {
        const p = path.join(home, 'in', name);
        fs.mkdirSync(path.dirname(p), { recursive: true });
        fs.writeFileSync(p, `well ${i + 1}\n`);
        return p;
      });

      fs.writeFileSync(path.join(holds, 'archive-named'), '');
      await app.session.execute('const e = pellumLab.state.projects[0].experiments[0]; pellumLab.importPaths(e, arguments[0]); return true;', sources);
      await until(() => fs.existsSync(path.join(holds, 'archive-named.reached')), { timeout: 30000, what: 'the copy held after naming' });
      const names = filesUnder(root).map((f) => path.basename(f)).filter((n) => n.endsWith('.csv')).sort();
      assert.equal(names.length, 3, `all three under their archive names: ${names}`);
      assert.ok(names.every((n) => !record().includes(n)), 'and recorded nowhere');
      const pid = app.programPid();
      process.kill(pid, 'SIGKILL');
      await until(() => processEnded(pid), { timeout: 30000, what: 'the program to end' });
      await app.stop();
      fs.rmSync(path.join(holds, 'archive-named'));
      if (loseProfile) {
        for (const dir of [path.join(home, '.local', 'share', 'com.pellumlab.desktop'), path.join(home, '.cache', 'com.pellumlab.desktop')])
          fs.rmSync(dir, { recursive: true, force: true });
      }

      app = await launch({ home });
      await app.session.waitFor(booted, { timeout: 20000 });
      const recorded = `const e = pellumLab.state.projects.flatMap((p) => p.experiments).find((e) => e.id === arguments[0]);
        return !!e && e.files.filter((f) => arguments[1].includes(f.name)).map((f) => [f.name, f.origName, f.size, (f.sha256 || '').length]);`;
      const files = await app.session.waitFor(`const r = (() => { ${recorded} })(); return r && r.length === 3 && r;`, { timeout: 30000 }, target.id, names);
      assert.deepEqual(files.map((f) => f[1]).sort(), ['plate_1.csv', 'plate_2.csv', 'plate_3.csv']);
      assert.ok(files.every((f) => f[2] === 7 && f[3] === 64), `sizes and digests kept: ${JSON.stringify(files)}`);
      await app.session.waitFor(lastNotice('已恢复上次中断的归档：3 个文件', 'Recovered the interrupted archiving: 3 files'));
      // Beside the data, and the journal gone with it.
      const journals = path.join(root, '.pellum-lab', 'journal');
      await until(() => names.every((n) => record().includes(n)) && fs.readdirSync(journals).length === 0,
        { timeout: 30000, what: 'every name recorded and no journal left' });

      // The next batch takes the next running numbers, not a collision suffix.
      const next = path.join(home, 'in', 'plate_4.csv');
      fs.writeFileSync(next, 'well 4\n');
      await app.session.execute('const e = pellumLab.state.projects.flatMap((p) => p.experiments).find((e) => e.id === arguments[0]); pellumLab.importPaths(e, [arguments[1]]); return true;', target.id, next);
      await app.session.waitFor(lastNotice('已归档 1 个文件', 'Archived 1 file'));
      const last = await app.session.execute('return pellumLab.state.projects.flatMap((p) => p.experiments).find((e) => e.id === arguments[0]).files.at(-1).name;', target.id);
      const seq = String(target.files + 4).padStart(2, '0');
      assert.match(last, new RegExp(`_${seq}\\.csv$`), `${last} follows the recovered batch`);
    });
  }
});
