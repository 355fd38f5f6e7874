// The record kept in the archive root, in the real program: another profile on
// the same folder finds the edit, two programs sharing a folder never lose a
// save, and killing the program right after an edit never leaves a broken file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { launch, removeHome } from './lib/app.mjs';
import { readRecord as readRecordFile, readRecordFile as readWholeRecord } from './lib/record.mjs';
import { until } from './lib/wait.mjs';
import { endProcessGroup } from './lib/webdriver.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// One HOME (so one default archive root, HOME/Documents/PellumLab) and a web
// view profile of its own for every program started on it.
function profileEnv(home, name) {
  const dir = path.join(home, 'profiles', name);
  return { XDG_DATA_HOME: path.join(dir, 'data'), XDG_CACHE_HOME: path.join(dir, 'cache'), XDG_CONFIG_HOME: path.join(dir, 'config') };
}

const recordFile = (home) => path.join(home, 'Documents', 'PellumLab', '.pellum-lab', 'workspace.json');

const readRecord = (home) => readRecordFile(recordFile(home));

// The record is written a few seconds after an edit, later on a busy machine.
const inRecord = (what) => ({ timeout: 30000, what });

// Renames the active project as the user's edit and saves, as every change does.
const rename = (app, name) => app.session.execute(
  'const p = pellumLab.state.projects[0]; p.name = arguments[0]; pellumLab.persist(); pellumLab.render(); return true;', name);

const projectName = (record) => record?.workspace?.projects?.[0]?.name;


describe('records in the archive root', () => {
  const apps = [];
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
  const start = async (home, profile) => {
    const app = await launch({ home, env: profileEnv(home, profile) });
    apps.push(app);
    await app.session.waitFor(booted, { timeout: 30000 });
    return app;
  };
  const stop = async (app) => {
    await app.stop();
    apps.splice(apps.indexOf(app), 1);
  };
  after(async () => {
    for (const app of [...apps]) await app.stop();
    removeHome(home);
  });

  it('a fresh profile on the same folder opens the edit made in another', async () => {
    const first = await start(home, 'one');
    // The sample this first start writes must be on disk before the edit, or
    // the two saves may land as one and leave no older generation to restore.
    await until(() => projectName(readRecord(home)), inRecord('the sample in workspace.json'));
    await rename(first, 'Edited in profile one');
    const written = await until(() => projectName(readRecord(home)) === 'Edited in profile one' && readRecord(home),
      inRecord('the edit in workspace.json'));
    assert.equal(typeof written.writer, 'string');
    assert.ok(written.generation >= 1);
    assert.match(fs.readFileSync(recordFile(home), 'utf8'), /\n {2}"generation": /, 'pretty JSON');
    await stop(first);

    const second = await start(home, 'two');
    assert.equal(await second.session.execute('return pellumLab.state.projects[0].name;'), 'Edited in profile one');

    // Restore from history: the sample written at the first start is the oldest
    // generation; restoring it keeps the edited document as a pinned generation.
    const history = path.join(path.dirname(recordFile(home)), 'history');
    const oldest = fs.readdirSync(history).filter((n) => n.endsWith('.json')).sort()[0];
    const sampleName = projectName(readWholeRecord(path.join(history, oldest)));
    assert.notEqual(sampleName, 'Edited in profile one');
    await second.session.execute('pellumLab.openHistory();');
    await second.session.waitFor('return document.querySelectorAll("#modalBody [data-gen]").length > 0;');
    await second.session.execute('document.querySelector(`#modalBody [data-gen="${arguments[0]}"]`).click();', oldest);
    await second.session.waitFor('return !!document.querySelector("#modalFoot [data-ok]");');
    await second.session.execute('document.querySelector("#modalFoot [data-ok]").click();');
    await second.session.waitFor('return pellumLab.state.projects[0].name === arguments[0];', {}, sampleName);
    await until(() => projectName(readRecord(home)) === sampleName, inRecord('the restored document in workspace.json'));
    const kept = fs.readdirSync(history).filter((n) => n.endsWith('-kept.json'));
    assert.equal(kept.length, 1);
    assert.equal(projectName(readWholeRecord(path.join(history, kept[0]))), 'Edited in profile one');
    // Back to the edit, the same way, for the tests that follow.
    await second.session.execute('pellumLab.openHistory();');
    await second.session.waitFor('return !!document.querySelector(`#modalBody [data-gen="${arguments[0]}"]`);', {}, kept[0]);
    await second.session.execute('document.querySelector(`#modalBody [data-gen="${arguments[0]}"]`).click();', kept[0]);
    await second.session.waitFor('return !!document.querySelector("#modalFoot [data-ok]");');
    await second.session.execute('document.querySelector("#modalFoot [data-ok]").click();');
    await until(() => projectName(readRecord(home)) === 'Edited in profile one', inRecord('the edit back in workspace.json'));
    await stop(second);
  });

  it('two programs on one folder: the later writer\'s save becomes a conflict file, and both survive', async () => {
    // Two fresh profiles: both open the folder's copy at the same counter.
    const a = await start(home, 'three');
    const b = await start(home, 'four');
    // B's edit is to meet A's save: B must not take it first, as an open page
    // that has nothing to send does when it looks at the folder.
    await b.session.execute('pellumLab.stopWatchingRoot(); return true;');
    await rename(a, 'Saved by A');
    await until(() => projectName(readRecord(home)) === 'Saved by A', inRecord('A\'s save'));
    await rename(b, 'Saved by B');
    const folder = path.dirname(recordFile(home));
    const conflict = await until(() => fs.readdirSync(folder).find((n) => n.startsWith('conflict-')), inRecord('a conflict file'));
    const kept = readWholeRecord(path.join(folder, conflict));
    assert.equal(projectName(kept), 'Saved by B');
    assert.equal(projectName(readRecord(home)), 'Saved by A', 'A\'s save stays in place');
    assert.ok(conflict.startsWith(`conflict-${kept.writer}-`));
    // B says so and offers to open the newer one.
    const dialog = await b.session.waitFor(
      'const r = document.getElementById("modalRoot"); return !r.hidden && [document.getElementById("modalTitle").textContent, document.getElementById("modalBody").textContent];');
    assert.match(dialog[0], /记录冲突|Conflicting records/);
    assert.ok(dialog[1].includes(conflict));
    await b.session.execute('document.querySelector("#modalFoot [data-choice=root]").click();');
    await b.session.waitFor('return pellumLab.state.projects[0].name === "Saved by A";');
    await stop(b);
    await stop(a);
  });

  // The program is killed once an edit is in the profile's store and before
  // workspace.json was written (the host holds the write there: PELLUM_HOLD).
  it('kill -9 between the profile\'s save and the root\'s: the restart brings workspace.json up to date, which a lost profile then finds', async () => {
    const own = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
    const holds = path.join(own, 'holds');
    fs.mkdirSync(holds);
    try {
      const first = await launch({ home: own, env: { ...profileEnv(own, 'p'), PELLUM_HOLD: holds } });
      apps.push(first);
      await first.session.waitFor(booted, { timeout: 30000 });
      const before = await until(() => projectName(readRecord(own)), inRecord('the sample in workspace.json'));
      fs.writeFileSync(path.join(holds, 'workspace-write'), '');
      await rename(first, 'Edited before the kill');
      // The page asks the host to write the root's record only once its own store holds the save.
      await until(() => fs.existsSync(path.join(holds, 'workspace-write.reached')), inRecord('the save held before workspace.json'));
      process.kill(first.programPid(), 'SIGKILL');
      endProcessGroup(first.driver);
      first.quietSite?.close();
      apps.splice(apps.indexOf(first), 1);
      fs.rmSync(path.join(holds, 'workspace-write'));
      assert.equal(projectName(readRecord(own)), before, 'workspace.json is as it was');

      const second = await launch({ home: own, env: profileEnv(own, 'p') });
      apps.push(second);
      await second.session.waitFor(booted, { timeout: 30000 });
      assert.equal(await second.session.execute('return pellumLab.state.projects[0].name;'), 'Edited before the kill', 'the profile has it');
      // No further edit: the start sends what the profile has and the root lacks.
      await until(() => projectName(readRecord(own)) === 'Edited before the kill', inRecord('workspace.json catching up'));
      await second.stop();
      apps.splice(apps.indexOf(second), 1);

      const fresh = await launch({ home: own, env: profileEnv(own, 'fresh') });
      apps.push(fresh);
      await fresh.session.waitFor(booted, { timeout: 30000 });
      assert.equal(await fresh.session.execute('return pellumLab.state.projects[0].name;'), 'Edited before the kill');
      await fresh.stop();
      apps.splice(apps.indexOf(fresh), 1);
    } finally {
      removeHome(own);
    }
  });

  it('a record nested 200,000 levels deep: a fresh profile starts, says why it cannot read it, and leaves it as it was', async () => {
    const deepHome = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
    try {
      // 400 KB: the header another installation wrote, then the document.
      const text = '{"format":1,"writer":"w-other","host":"h","generation":3,"savedAt":5,'
        + '"counts":{"projects":1,"experiments":0,"files":0},"workspace":{"v":2,"projects":[],"deep":'
        + `${'['.repeat(200000)}${']'.repeat(200000)}}}`;
      const folder = path.dirname(recordFile(deepHome));
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(recordFile(deepHome), text);
      const app = await start(deepHome, 'fresh');
      const notice = await app.session.waitFor(
        `return [...document.querySelectorAll('#toastWrap .toast.warn')].map((n) => n.textContent)
           .find((t) => /嵌套超过 65 层|nested deeper than 65 levels/.test(t)) || false;`);
      assert.match(notice, /^(记录未能从数据目录读取：读取记录失败：|The records could not be read from the data folder: Could not read the records: )/);
      // The sample stands in; once every save the page started is done, the folder is as it was.
      assert.equal(await app.session.executeAsync('await window.pellumPage.flush(); return pellumLab.state.projects.length > 0;'), true);
      assert.deepEqual(fs.readdirSync(folder), ['workspace.json']);
      assert.ok(fs.readFileSync(recordFile(deepHome), 'utf8') === text, 'workspace.json unchanged');
      await stop(app);
    } finally {
      removeHome(deepHome);
    }
  });

  it('kill -9 right after an edit, twenty times: workspace.json always parses and holds the old or the new edit', async () => {
    let previous = projectName(readRecord(home));
    let current = await start(home, 'five');
    for (let round = 0; round < 20; round += 1) {
      const name = `Kill round ${round}`;
      await rename(current, name);
      await new Promise((r) => setTimeout(r, Math.floor(Math.random() * 400)));
      process.kill(current.programPid(), 'SIGKILL');
      let record;
      assert.doesNotThrow(() => { record = readWholeRecord(recordFile(home)); }, `round ${round}: the record and its parts read`);
      assert.ok([previous, name].includes(projectName(record)), `round ${round}: ${projectName(record)} is ${previous} or ${name}`);
      previous = projectName(record);
      // The program is gone; its driver goes without a session handshake.
      endProcessGroup(current.driver);
      current.quietSite?.close();
      apps.splice(apps.indexOf(current), 1);
      if (round < 19) current = await start(home, 'five');
    }
  });
});

// A record another installation, an older program or a hand edit left in the
// default folder: well formed, wrongly typed. A first start on an empty
// profile draws the workspace without what cannot be read, writes the record
// back, and keeps the file as it was, byte for byte, as a pinned generation.
describe('a first start on a record with values of the wrong type', () => {
  const valid = {
    id: 'p_valid', code: 'V-1', name: 'Valid project', owner: '', goal: '', color: '#0fa3a0', createdAt: 1,
    experiments: [{
      id: 'e_valid', typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: 'Valid experiment', date: '2026-11-13',
      fields: [], notes: '', body: '', versions: [], createdAt: 1,
      files: [{ id: 'f_valid', name: 'V-1_WB_20261113_01.csv', origName: 'a.csv', size: 10, cat: 'sheet', ext: 'csv', addedAt: 1, hash: 'a.csv|10', dup: false }],
    }],
  };
  const odd = (change) => {
    const d = { v: 2, activeId: 'p_valid', projects: [structuredClone(valid)], audit: [] };
    change(d);
    return d;
  };
  const variants = [
    ['"projects":"x"', odd((d) => { d.projects = 'x'; }), []],
    ['"projects":[null,1,"s",…]', odd((d) => { d.projects.unshift(null, 1, 's'); }), ['Valid project']],
    ['"experiments":5', odd((d) => { d.projects.push({ ...structuredClone(valid), id: 'p_odd', name: 'Odd project', experiments: 5 }); }),
      ['Valid project', 'Odd project']],
    ['"experiments":[null,…]', odd((d) => { d.projects[0].experiments.push(null); }), ['Valid project']],
    ['"files":{}', odd((d) => { d.projects[0].experiments.push({ ...structuredClone(valid.experiments[0]), id: 'e_odd', files: {} }); }),
      ['Valid project']],
    ['"files":[null,…]', odd((d) => { d.projects[0].experiments[0].files.push(null); }), ['Valid project']],
  ];
  const homes = [];
  let app = null;
  after(async () => {
    await app?.stop();
    for (const h of homes) removeHome(h);
  });

  for (const [what, workspace, projects] of variants) {
    it(`${what}: the workspace is drawn and nothing is lost`, async () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
      homes.push(home);
      const text = `${JSON.stringify({
        format: 1, writer: 'w-elsewhere', host: 'bench-9', generation: 4, savedAt: 1794578709123,
        counts: { projects: 1, experiments: 1, files: 1 }, workspace,
      }, null, 2)}\n`;
      fs.mkdirSync(path.dirname(recordFile(home)), { recursive: true });
      fs.writeFileSync(recordFile(home), text);

      app = await launch({ home });
      const drawn = await app.session.waitFor(
        `return !document.getElementById('boot') && !!document.querySelector('#projList') && !!window.pellumLab
           && [...document.querySelectorAll('#projList [data-proj]')].map((n) => n.textContent);`, { timeout: 30000 });
      for (const name of projects) assert.ok(drawn.some((t) => t.includes(name)), `${name} in ${drawn}`);
      assert.equal(drawn.length, projects.length, drawn.join(' | '));
      if (projects.length) {
        const files = await app.session.execute(
          "return pellumLab.state.projects.find((p) => p.id === 'p_valid').experiments.find((e) => e.id === 'e_valid').files.map((f) => f.name);");
        assert.deepEqual(files, ['V-1_WB_20261113_01.csv']);
      }
      // Written back at once by this installation; the file it replaced is kept as it was.
      const history = path.join(path.dirname(recordFile(home)), 'history');
      await until(() => readRecord(home)?.writer !== 'w-elsewhere' && fs.existsSync(history), inRecord('the record written back'));
      const kept = fs.readdirSync(history).filter((n) => n.endsWith('-kept.json'));
      assert.equal(kept.length, 1, fs.readdirSync(history).join());
      assert.equal(fs.readFileSync(path.join(history, kept[0]), 'utf8'), text);
      assert.equal(readRecord(home).generation, 5);
      assert.deepEqual(readRecord(home).workspace.projects.map((p) => p.name), projects);
      await app.stop();
      app = null;
    });
  }
});
