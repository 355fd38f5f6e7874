// Real file drags under Xvfb: a small GTK window offers files as text/uri-list
// and xdotool drags them onto the program, which must report them to the
// page's subscriber as its own events and never as DOM drag events.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch, repoRoot, waitForWindow } from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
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
async function settledGeometry(windowId) {
  let last = geometry(windowId);
  for (let i = 0; i < 40; i += 1) {
    await sleep(250);
    const now = geometry(windowId);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

// Starts the source window offering `paths`; resolves once it is on screen.
async function startSource(paths) {
  const child = spawn(dragSourcePath(), [SOURCE.x, SOURCE.y, ...paths].map(String), {
    env: { ...process.env, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const until = Date.now() + 10000;
  while (!out.includes('ready')) {
    if (Date.now() > until || child.exitCode !== null) throw new Error(`drag source did not start: ${out}`);
    await sleep(50);
  }
  await waitForWindow('pellum drag source');
  return { child, output: () => out };
}

// Presses on the source, moves in steps through `points` and releases at the
// last one, after `beforeRelease` (if any) has settled.
async function drag(points, beforeRelease) {
  const from = { x: SOURCE.x + SOURCE.size / 2, y: SOURCE.y + SOURCE.size / 2 };
  xdo('mousemove', from.x, from.y);
  await sleep(150);
  xdo('mousedown', 1);
  await sleep(100);
  // Past GTK's drag threshold, still inside the source.
  xdo('mousemove', from.x + 20, from.y + 20);
  await sleep(200);
  let at = { x: from.x + 20, y: from.y + 20 };
  for (const p of points) {
    for (let i = 1; i <= 5; i += 1) {
      xdo('mousemove', Math.round(at.x + ((p.x - at.x) * i) / 5), Math.round(at.y + ((p.y - at.y) * i) / 5));
      await sleep(60);
    }
    at = p;
    await sleep(250);
  }
  if (beforeRelease) await beforeRelease();
  xdo('mouseup', 1);
}

// A drop lands where the last position message put it; on a busy machine that
// message may lag the pointer, so wait until the page has seen it (or give up
// after a while and let the assertions tell).
const overAt = (session, position) => async () => {
  try {
    await session.waitFor(
      'const e = window.__drops.at(-1); return !!e && e.type === "over" && e.position.x === arguments[0].x && e.position.y === arguments[0].y;',
      { timeout: 5000 },
      position,
    );
  } catch {
    /* the assertions on the drop report the difference */
  }
};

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
    main = await waitForWindow('Pellum Lab v0.1.19');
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
      await drag([first, target], overAt(app.session, { x: target.x - win.x, y: target.y - viewTop }));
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

      await sleep(300);
      assert.deepEqual(await app.session.execute('return window.__domDrags;'), []);
      assert.equal((await app.session.execute('return window.__drops;')).length, events.length, 'nothing after the drop');
      const until = Date.now() + 3000;
      while (!source.output().includes('end ') && Date.now() < until) await sleep(50);
      assert.match(source.output(), /end ok/, 'the source learns that the drop was taken');
    } finally {
      source.child.kill();
    }
  });

  it('reports leave when the drag goes back out and is released elsewhere', async () => {
    await app.session.execute(RECORDER);
    const source = await startSource(files.slice(0, 1));
    try {
      const win = await settledGeometry(main);
      await drag([
        { x: win.x + 400, y: win.y + 300 },
        { x: SOURCE.x + 60, y: SOURCE.y + 60 },
      ]);
      await app.session.waitFor('return window.__drops.some((e) => e.type === "leave");');
      await sleep(300);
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
      const main = await waitForWindow('Pellum Lab v0.1.19');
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
        await drag([target], overAt(app.session, expected));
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
