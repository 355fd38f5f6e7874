// Real file drags under Xvfb: a small GTK window offers files as text/uri-list
// and xdotool drags them onto the program, which must report them to the
// page's subscriber as its own events and never as DOM drag events.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch, repoRoot, waitForWindow } from './lib/app.mjs';
import { TITLE } from './lib/identity.mjs';
import { recordText } from './lib/record.mjs';
import { until } from './lib/wait.mjs';

const dragSourcePath = () =>
  process.env.PELLUM_DRAG_SOURCE || path.join(repoRoot, 'build-test', 'tests', 'drag_source');
const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const SOURCE = { x: 20, y: 20, size: 160 };

function geometry(windowId) {
  const values = Object.fromEntries(
    xdo('getwindowgeometry', '--shell', windowId)
      .trim()
      .split('\n')
      .map((line) => line.split('=')),
  );
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

// The start-up sizing may still be moving the window when its title appears:
// wait until two readings agree before aiming at it.
function settledGeometry(windowId) {
  let last = null;
  return until(() => {
    const now = geometry(windowId);
    const settled = JSON.stringify(now) === JSON.stringify(last) && now;
    last = now;
    return settled;
  }, { timeout: 10000, interval: 250, what: () => `the window to stay put (last at ${JSON.stringify(last)})` });
}

// Starts the source window offering `paths`; resolves once it is on screen.
async function startSource(paths) {
  const child = spawn(dragSourcePath(), [SOURCE.x, SOURCE.y, ...paths].map(String), {
    env: { ...process.env, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await until(
    () => {
      if (child.exitCode !== null) throw new Error(`drag source ended: ${out}`);
      return out.includes('ready');
    },
    { what: () => `the drag source to start: ${out}` },
  );
  await waitForWindow('pellum drag source');
  return { child, output: () => out };
}

// Presses on the source and moves in steps through `points`, releasing at the
// last one. `points` are {x, y, settled}: once the pointer is there, the drag
// goes on only when `settled()` (a check of what the program has seen) holds.
// GTK sends the target one position at a time and drops those that come while
// it waits for the target's answer, so a pointer that stops may never be
// reported where it stopped; a one-pixel nudge (out and back) sends it again.
async function drag(source, points) {
  const from = { x: SOURCE.x + SOURCE.size / 2, y: SOURCE.y + SOURCE.size / 2 };
  const begun = source.output().split('begin').length;
  xdo('mousemove', from.x, from.y);
  xdo('mousedown', 1);
  // Past GTK's drag threshold, still inside the source.
  xdo('mousemove', from.x + 20, from.y + 20);
  await until(() => source.output().split('begin').length > begun, { what: () => `the drag to begin: ${source.output()}` });
  let at = { x: from.x + 20, y: from.y + 20 };
  for (const p of points) {
    for (let i = 1; i <= 5; i += 1) {
      xdo('mousemove', Math.round(at.x + ((p.x - at.x) * i) / 5), Math.round(at.y + ((p.y - at.y) * i) / 5));
    }
    at = p;
    if (!p.settled) continue;
    await until(
      async () => {
        if (await p.settled()) return true;
        xdo('mousemove', p.x + 1, p.y);
        xdo('mousemove', p.x, p.y);
        return false;
      },
      { interval: 300, what: `the program to see the pointer at ${p.x}, ${p.y}` },
    );
  }
  xdo('mouseup', 1);
}

// The page's last drag event is "over" at this position in the web view.
const overAt = (session, position) => () =>
  session.execute(
    'const e = window.__drops.at(-1); return !!e && e.type === "over" && e.position.x === arguments[0].x && e.position.y === arguments[0].y;',
    position,
  );

// The source's drag has ended; resolves to "ok" or "failed".
const dragEnded = (source) =>
  until(() => source.output().match(/end (ok|failed)/)?.[1], { what: () => `the drag to end: ${source.output()}` });

const RECORDER = `
  window.__drops = [];
  window.__domDrags = [];
  window.pellumHost.onDragDrop((e) => window.__drops.push(e));
  for (const type of ['dragenter', 'dragover', 'drop']) {
    document.addEventListener(type, () => window.__domDrags.push(type), true);
  }
  return true;`;

describe('native file drops', () => {
  let app;
  let files;
  let main;

  before(async () => {
    app = await launch();
    const dir = path.join(app.home, 'to drop');
    fs.mkdirSync(dir);
    files = [path.join(dir, 'gel image.png'), path.join(dir, '数据 #1.csv')];
    for (const f of files) fs.writeFileSync(f, 'x');
    main = await waitForWindow(TITLE);
  });

  after(async () => {
    if (app) {
      await app.stop();
      app.cleanup();
    }
  });

  it('reports enter, over and drop with the paths and the pointer in the web view, and no DOM drag events', async () => {
    await app.session.execute(RECORDER);
    const source = await startSource(files);
    try {
      const win = await settledGeometry(main);
      const inner = await app.session.execute('return [window.innerWidth, window.innerHeight];');
      // The menu bar sits above the web view: its height is what the page does not get.
      const viewTop = win.y + (win.height - inner[1]);
      const first = { x: win.x + 300, y: win.y + 200 };
      const target = { x: win.x + 641, y: win.y + 407 };
      const inView = (p) => ({ ...p, settled: overAt(app.session, { x: p.x - win.x, y: p.y - viewTop }) });
      await drag(source, [inView(first), inView(target)]);
      await app.session.waitFor('return window.__drops.some((e) => e.type === "drop");');
      const events = await app.session.execute('return window.__drops;');
      const types = events.map((e) => e.type);

      assert.equal(types[0], 'enter');
      assert.deepEqual(events[0].paths, files);
      assert.equal(types.at(-1), 'drop', `events: ${types.join(' ')}`);
      assert.ok(types.slice(1, -1).every((t) => t === 'over'), `only "over" between: ${types.join(' ')}`);
      assert.ok(types.length >= 4, 'the pointer moved while over the window');
      const drop = events.at(-1);
      assert.deepEqual(drop.paths, files);
      assert.deepEqual(drop.position, { x: target.x - win.x, y: target.y - viewTop });
      assert.deepEqual(Object.keys(events[1]).sort(), ['position', 'type']);

      assert.equal(await dragEnded(source), 'ok', 'the source learns that the drop was taken');
      // The host finishes the drop before the source hears of it; one more call
      // through the host and back lets anything it still sent reach the page.
      await app.invoke('default_root');
      assert.deepEqual(await app.session.execute('return window.__domDrags;'), []);
      assert.equal((await app.session.execute('return window.__drops;')).length, events.length, 'nothing after the drop');
    } finally {
      source.child.kill();
    }
  });

  it('reports leave when the drag goes back out and is released elsewhere', async () => {
    await app.session.execute(RECORDER);
    const source = await startSource(files.slice(0, 1));
    try {
      const win = await settledGeometry(main);
      const inside = { x: win.x + 400, y: win.y + 300 };
      const inner = await app.session.execute('return window.innerHeight;');
      const viewTop = win.y + (win.height - inner);
      await drag(source, [
        { ...inside, settled: overAt(app.session, { x: inside.x - win.x, y: inside.y - viewTop }) },
        { x: SOURCE.x + 60, y: SOURCE.y + 60, settled: () => app.session.execute('return window.__drops.at(-1).type === "leave";') },
      ]);
      // Released over the source, which takes no drops.
      assert.equal(await dragEnded(source), 'failed');
      await app.invoke('default_root');
      const events = await app.session.execute('return window.__drops;');
      const types = events.map((e) => e.type);
      assert.equal(types[0], 'enter');
      assert.deepEqual(events[0].paths, files.slice(0, 1));
      assert.deepEqual(events.at(-1), { type: 'leave' });
      assert.ok(!types.includes('drop'), `no drop: ${types.join(' ')}`);
      assert.deepEqual(await app.session.execute('return window.__domDrags;'), []);
    } finally {
      source.child.kill();
    }
  });
});

describe('native file drops at double scale', () => {
  it('reports the position in physical pixels', async () => {
    const app = await launch({ env: { GDK_SCALE: '2' } });
    try {
      const file = path.join(app.home, 'scan.tif');
      fs.writeFileSync(file, 'x');
      const main = await waitForWindow(TITLE);
      await app.session.execute(RECORDER);
      const source = await startSource([file]);
      try {
        const win = await settledGeometry(main); // physical pixels on X11
        const inner = await app.session.execute('return [window.innerHeight, window.devicePixelRatio];');
        assert.equal(inner[1], 2);
        const viewTop = win.y + (win.height - inner[0] * 2);
        const target = { x: win.x + 501, y: win.y + 401 };
        // GTK reports whole logical pixels, so the odd physical pixel is lost.
        const even = (n) => n - (n % 2);
        const expected = { x: even(target.x - win.x), y: even(target.y - viewTop) };
        await drag(source, [{ ...target, settled: overAt(app.session, expected) }]);
        await app.session.waitFor('return window.__drops.some((e) => e.type === "drop");');
        const drop = (await app.session.execute('return window.__drops;')).at(-1);
        assert.deepEqual(drop.paths, [file]);
        assert.deepEqual(drop.position, expected);
      } finally {
        source.child.kill();
      }
    } finally {
      await app.stop();
      app.cleanup();
    }
  });
});

// A folder of plate / well files, a file whose name is GBK bytes (as a share
// written from a Chinese Windows has them) and a file that vanishes while the
// batch runs, dragged in together as a file manager would.
describe('dropping a folder, a name that is not UTF-8 and a file that vanishes', () => {
  const GBK_NAME = Buffer.from([0xca, 0xfd, 0xbe, 0xdd, 0x2e, 0x63, 0x73, 0x76]); // "数据.csv" in GBK
  const SHOWN = '\ufffd\ufffd\ufffd\ufffd.csv';
  let app;
  let home;
  let budget;

  before(async () => {
    home = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR || '/tmp'), 'pellum-e2e-'));
    // The copy waits at its first byte until this file is removed.
    budget = path.join(home, 'copy-budget');
    fs.writeFileSync(budget, '0');
    app = await launch({ home, env: { PELLUM_COPY_BUDGET: budget } });
    await app.session.waitFor('return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;', { timeout: 20000 });
  });

  after(async () => {
    if (app) {
      await app.stop();
      app.cleanup();
    }
  });

  it('archives the folder\'s files with their subfolders and the GBK file from its bytes, and names the vanished one', async () => {
    const plate = path.join(home, 'in', 'plate1');
    for (const [rel, content] of [['A01/ch1.tif', 'a1c1'], ['A01/ch2.tif', 'a1c2'], ['B02/ch1.tif', 'b2c1'], ['B02/gone.tif', 'g']]) {
      fs.mkdirSync(path.dirname(path.join(plate, rel)), { recursive: true });
      fs.writeFileSync(path.join(plate, rel), content);
    }
    const gbkPath = Buffer.concat([Buffer.from(`${home}/in/`), GBK_NAME]);
    fs.writeFileSync(gbkPath, 'gbk-bytes');
    // The temporary folder's name is letters and digits: only the GBK bytes are escaped.
    const gbkUri = `file://${home}/in/%CA%FD%BE%DD.csv`;

    await app.session.execute(RECORDER);
    await app.session.execute(`window.__events = []; const shown = window.pellumPage.archive;
      window.pellumPage.archive = (e) => { window.__events.push(e); shown(e); }; return true;`);
    const main = await waitForWindow(TITLE);
    const source = await startSource([plate, gbkUri]);
    try {
      const win = await settledGeometry(main);
      const inner = await app.session.execute('return window.innerHeight;');
      const viewTop = win.y + (win.height - inner);
      const target = { x: win.x + 641, y: win.y + 407 };
      await drag(source, [{ ...target, settled: overAt(app.session, { x: target.x - win.x, y: target.y - viewTop }) }]);
      assert.equal(await dragEnded(source), 'ok');
    } finally {
      source.child.kill();
    }
    const drop = await app.session.execute('return window.__drops.find((e) => e.type === "drop");');
    assert.deepEqual(drop.paths, [plate, gbkUri], 'the GBK name reaches the page as the URI of its bytes');

    // The batch has listed its files and waits at the first byte: one goes now.
    await app.session.waitFor('return window.__events.some((e) => e.file_count === 5);');
    fs.rmSync(path.join(plate, 'B02', 'gone.tif'));
    fs.rmSync(budget);

    await app.session.waitFor('return !!document.querySelector("#toastWrap .toast.warn .toast-list");', { timeout: 30000 });
    const notice = await app.session.execute(`const t = document.querySelector('#toastWrap .toast.warn');
      return { lang: document.documentElement.lang, text: t.querySelector('.toast-msg').textContent,
        items: [...t.querySelectorAll('.toast-list li')].map((li) => [li.querySelector('.toast-name').textContent, li.querySelector('.toast-why').textContent]) };`);
    const en = notice.lang === 'en';
    assert.equal(notice.text, en ? 'Archived 4 files; 1 not archived' : '已归档 4 个文件，1 个未归档');
    assert.deepEqual(notice.items, [['plate1/B02/gone.tif', en ? 'Gone before it was copied' : '复制前已消失']]);

    const files = await app.session.execute(`return window.pellumLab.state.projects.flatMap((p) => p.experiments)
      .flatMap((e) => e.files || []).filter((f) => f.origName.startsWith('plate1/') || f.origName.endsWith('.csv') && f.origName.includes('\\ufffd'))
      .map((f) => ({ origName: f.origName, name: f.name, path: f.path }));`);
    assert.deepEqual(files.map((f) => f.origName), ['plate1/A01/ch1.tif', 'plate1/A01/ch2.tif', 'plate1/B02/ch1.tif', SHOWN]);
    assert.deepEqual(files.map((f) => fs.readFileSync(f.path, 'utf8')), ['a1c1', 'a1c2', 'b2c1', 'gbk-bytes']);
    const seq = files.map((f) => Number(/_(\d+)\.[a-z]+$/.exec(f.name)[1]));
    assert.deepEqual(seq, seq.map((_, i) => seq[0] + i), `consecutive running numbers: ${files.map((f) => f.name)}`);
    assert.ok(files.at(-1).name.endsWith('.csv'));

    // The record beside the data holds them under the same names.
    const record = path.join(home, 'Documents', 'PellumLab', '.pellum-lab', 'workspace.json');
    await until(() => recordText(record).includes(JSON.stringify(SHOWN).slice(1, -1)),
      { what: 'the record to be written with the new files' });
    const text = recordText(record);
    for (const f of files) assert.ok(text.includes(f.name), f.name);
    assert.ok(text.includes('"plate1/A01/ch1.tif"'));
    assert.ok(text.includes('未归档文件'), 'the audit names the file left out');
  });
});
