// The real program under Xvfb: it starts, serves its page from the asset
// table, carries commands both ways and asks before it closes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch, waitForWindow } from './lib/app.mjs';
import { TITLE } from './lib/identity.mjs';

describe('host', () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('titles the window with the version once set up', async () => {
    await waitForWindow(TITLE);
    assert.equal(app.windowsNamed(TITLE).length, 1);
  });

  it('loads the page and its script from the embedded table, query ignored', async () => {
    const page = await app.session.execute(
      'return { href: location.href, scripts: [...document.scripts].map((s) => s.src), on: !!window.pellumHost };',
    );
    assert.match(page.href, /^pellum:\/\/app\/index\.html$/);
    assert.ok(page.scripts.some((s) => /app\.js\?v=\d+$/.test(s)), page.scripts.join(' '));
    assert.equal(page.on, true);
    const status = await app.session.executeAsync(
      'const missing = await fetch("missing.js"); const css = await fetch("app.css?v=99"); return [missing.status, css.status, css.headers.get("content-type")];',
    );
    assert.deepEqual(status, [404, 200, 'text/css; charset=utf-8']);
  });

  it('round-trips commands and their failure texts through the bridge', async () => {
    assert.deepEqual(await app.invoke('default_root', {}), {
      ok: true,
      value: path.join(app.home, 'Documents', 'PellumLab'),
    });
    const refused = await app.invoke('copy_into_archive', { root: '/tmp' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^invalid args `projectCode` for command `copy_into_archive`/);
    assert.equal(refused.kind, 'invalid');
    const unknown = await app.invoke('rm_rf', {});
    assert.equal(unknown.ok, false);
    // A failure whose kind the host knows where it starts reaches the page with it.
    const missing = await app.invoke('workspace_generation', { root: app.home, name: 'workspace-20261113-140509-123Z.json' });
    assert.deepEqual(missing, { ok: false, error: '读取历史版本失败：文件不存在', kind: 'not_found' });

    const src = path.join(app.home, 'in', 'Gel.TIF');
    fs.mkdirSync(path.dirname(src), { recursive: true });
    fs.writeFileSync(src, 'gel');
    const root = path.join(app.home, 'Lab');
    const copied = await app.invoke('copy_into_archive', {
      root, projectCode: 'TR-2026-013', tplCode: 'WB', date: '20261113', startSeq: 3, paths: [src],
    });
    assert.deepEqual(copied, {
      ok: true,
      value: {
        files: [{
          name: 'TR-2026-013_WB_20261113_03.tif', orig_name: 'Gel.TIF', size: 3,
          path: path.join(root, 'TR-2026-013', 'WB', '20261113', 'TR-2026-013_WB_20261113_03.tif'),
          sha256: 'cdc00f6c62a542af38ca0e64b22636034de4be32532a56010d0bf041c463ce97',
        }],
        skipped: [],
      },
    });
  });

  it('refuses arguments nested 100,000 deep and keeps answering', async () => {
    // Sent as raw text on the message channel, as a page could without the bridge object.
    const replies = await app.session.executeAsync(
      `const channel = window.webkit.messageHandlers.pellum;
       const deep = '['.repeat(100000) + ']'.repeat(100000);
       const send = (text) => channel.postMessage(text).then((t) => JSON.parse(t));
       return [
         await send('{"command":"export_pdf","args":{"defaultName":"a.pdf","blocks":' + deep + '}}'),
         await send('{"args":{"x":' + deep + '},"command":"pick_files"}'),
       ];`,
    );
    assert.deepEqual(replies, [
      { ok: false, error: 'invalid args `blocks` for command `export_pdf`: nested deeper than 64 levels', kind: 'invalid' },
      { ok: false, error: 'invalid args `x` for command `pick_files`: nested deeper than 64 levels', kind: 'invalid' },
    ]);
    assert.deepEqual(await app.invoke('default_root', {}), {
      ok: true,
      value: path.join(app.home, 'Documents', 'PellumLab'),
    });
  });

  // Made the same way in the page and here: several megabytes of lines with
  // characters of one to four bytes, quotes, backslashes, tabs, CR LF and NUL.
  const bigTextSource = `(() => {
    const line = 'Gel 凝胶 "lane" \\\\ 🧪\\t ü\\r\\n\\u0000';
    let out = '';
    for (let i = 0; out.length < 6 * 1024 * 1024; i++) out += i + ' ' + line + '\\n';
    return out;
  })()`;
  const bigText = eval(bigTextSource);

  it('carries several megabytes each way, byte for byte', async () => {
    const root = path.join(app.home, 'big');
    fs.mkdirSync(path.join(root, '.pellum-lab'), { recursive: true });
    fs.writeFileSync(path.join(root, '.pellum-lab', 'workspace.json'),
      JSON.stringify({ workspace: { projects: [], note: bigText } }));
    const result = await app.session.executeAsync(
      `const big = ${bigTextSource};
       const [root, home] = a;
       const asText = await window.pellumHost.invoke('write_text', { root: home, name: 'as-text.txt' }, { content: big });
       const asArg = await window.pellumHost.invoke('write_text', { root: home, name: 'as-arg.txt', content: big });
       const read = await window.pellumHost.invoke('workspace_read', { root });
       return { asText, asArg, readBack: read.workspace.note === big, length: read.workspace.note.length };`,
      root,
      app.home,
    );
    assert.equal(result.readBack, true, `read back ${result.length} characters of ${bigText.length}`);
    for (const file of [result.asText, result.asArg])
      assert.ok(fs.readFileSync(file).equals(Buffer.from(bigText, 'utf8')), file);
  });

  it('gives every call its own reply, whether the main thread or a worker answers', async () => {
    const root = path.join(app.home, 'replies');
    fs.mkdirSync(path.join(root, '.pellum-lab'), { recursive: true });
    fs.writeFileSync(path.join(root, '.pellum-lab', 'workspace.json'), JSON.stringify({ workspace: { projects: ['P'] } }));
    const replies = await app.session.executeAsync(
      `const [root, empty] = a;
       const call = (command, args) => window.pellumHost.invoke(command, args)
         .then((value) => ({ value }), (error) => ({ error: String(error), kind: error.kind }));
       const calls = [];
       for (let i = 0; i < 6; i++) {
         calls.push(call('workspace_read', { root }));         // a worker
         calls.push(call('workspace_read', { root: empty }));  // a worker, nothing there
         calls.push(call('default_root', {}));                  // the main thread
         calls.push(call('no_such_command', {}));
       }
       return Promise.all(calls);`,
      root,
      path.join(app.home, 'nothing-here'),
    );
    const expected = [];
    for (let i = 0; i < 6; i++) {
      expected.push(
        { value: { workspace: { projects: ['P'] } } },
        { value: null },
        { value: path.join(app.home, 'Documents', 'PellumLab') },
        { error: 'unknown command `no_such_command`', kind: 'invalid' },
      );
    }
    assert.deepEqual(replies, expected);
  });

  it('answers a malformed message with a failure and keeps answering', async () => {
    // Posted as they are on the message channel, as a page could without the bridge object.
    const message = JSON.stringify({ command: 'default_root', args: {} });
    const withRoot = JSON.stringify({ command: 'default_root', args: { root: 'r' } });
    const nine = Object.fromEntries([...'abcdefghi'].map((n) => [n, 'x']));
    const cases = [
      { name: 'not JSON', posted: 'default_root', error: 'invalid message' },
      { name: 'no command', posted: '{"args":{}}', error: 'invalid message' },
      { name: 'neither a text nor an object', posted: 42, error: 'invalid message' },
      { name: 'a message that is no text', posted: { message: 1, texts: {} }, error: 'invalid message' },
      { name: 'texts that are no object', posted: { message, texts: 'x' }, error: 'invalid message' },
      { name: 'a text that is no text', posted: { message, texts: { a: 1 } }, error: 'invalid message' },
      { name: 'nine texts', posted: { message, texts: nine },
        error: 'invalid args for command `default_root`: more than 8 texts' },
      { name: 'a text named like an argument', posted: { message: withRoot, texts: { root: 'x' } },
        error: 'invalid args for command `default_root`: `root` given twice' },
    ];
    const replies = await app.session.executeAsync(
      `const channel = window.webkit.messageHandlers.pellum;
       return Promise.all(a[0].map((c) => channel.postMessage(c.posted).then((t) => JSON.parse(t))));`,
      cases,
    );
    cases.forEach((c, i) => assert.deepEqual(replies[i], { ok: false, error: c.error, kind: 'invalid' }, c.name));
    assert.deepEqual(await app.invoke('default_root', {}), {
      ok: true,
      value: path.join(app.home, 'Documents', 'PellumLab'),
    });
  });

  it('answers the pickers from the dialog script', async () => {
    app.answer('/data/lab', ['/a.png', '/b.csv'], null, []);
    assert.deepEqual(await app.invoke('pick_folder'), { ok: true, value: '/data/lab' });
    assert.deepEqual(await app.invoke('pick_files'), { ok: true, value: ['/a.png', '/b.csv'] });
    assert.deepEqual(await app.invoke('pick_folder'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('pick_files'), { ok: true, value: [] });
  });

  it('serves local image files to the page and nothing else', async () => {
    const png = path.join(app.home, 'img dir', 'a#b.png');
    fs.mkdirSync(path.dirname(png), { recursive: true });
    // 1x1 transparent PNG
    fs.writeFileSync(png, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'));
    const secret = path.join(app.home, 'secret.txt');
    fs.writeFileSync(secret, 'x');
    const result = await app.session.executeAsync(
      `const load = (src) => new Promise((ok) => { const i = new Image(); i.onload = () => ok(i.naturalWidth); i.onerror = () => ok(-1); i.src = src; });
       const r = await fetch(window.pellumHost.convertFileSrc(a[1]));
       return [await load(window.pellumHost.convertFileSrc(a[0])), r.status];`,
      png,
      secret,
    );
    assert.deepEqual(result, [1, 403]);
  });

  it('keeps the window on the app when the page tries to leave', async () => {
    await app.session.execute('location.href = "https://example.invalid/";');
    // A page let go would be elsewhere a moment later; nothing marks a refused
    // navigation, so this pause only gives a wrong answer time to show.
    await new Promise((r) => setTimeout(r, 500));
    const href = await app.session.execute('return location.href;');
    assert.match(href, /^pellum:\/\/app\//);
  });

  it('never shows a local file as the page, and gives the bridge to the page only', async () => {
    // If it ever ran with the bridge, this picture would write a file.
    const svg = path.join(app.home, 'archived.svg');
    const pwned = path.join(app.home, 'pwned.txt');
    fs.writeFileSync(svg, `<svg xmlns="http://www.w3.org/2000/svg"><script>
      const m = JSON.stringify({ command: 'write_text', args: { root: ${JSON.stringify(app.home)}, name: 'pwned.txt', content: 'x' } });
      window.webkit.messageHandlers.pellum.postMessage(m);
      document.title = 'ran';
    </script></svg>`);
    const url = await app.session.execute('return window.pellumHost.convertFileSrc(arguments[0]);', svg);
    // A refused navigation never completes: WebDriver gives up after its
    // page-load time. The file is on this machine, so a load let through
    // would have run its script well within the time given.
    await app.session.request('POST', '/timeouts', { pageLoad: 1500 });
    try {
      await app.session.request('POST', '/url', { url }).catch((e) => assert.match(e.message, /timeout/));
      assert.equal(await app.session.execute('return location.href;'), 'pellum://app/index.html');
      assert.equal(fs.existsSync(pwned), false);

      // Another document of the app's own may be shown, but it gets no bridge.
      await app.session.request('POST', '/url', { url: 'pellum://app/assets/logo.svg' });
      assert.equal(await app.session.execute('return location.href + " " + typeof window.pellumHost;'), 'pellum://app/assets/logo.svg undefined');
      const reply = await app.session.executeAsync(
        'return window.webkit.messageHandlers.pellum.postMessage(JSON.stringify({ command: "default_root", args: {} }));');
      assert.deepEqual(JSON.parse(reply), { ok: false, error: 'refused: not the application page', kind: 'denied' });
    } finally {
      await app.session.request('POST', '/timeouts', { pageLoad: 300000 });
      await app.session.request('POST', '/url', { url: 'pellum://app/index.html' });
    }
    await app.session.waitFor('return !!(document.readyState === "complete" && window.pellumHost);');
    assert.equal((await app.invoke('default_root', {})).ok, true);
  });
});
