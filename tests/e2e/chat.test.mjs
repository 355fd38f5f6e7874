// The support chat in the real program against a local chat service on 127.0.0.1 (which also
// stands in for the product site's visit report and for the media site): the first load, text
// and file sending with their failures, polling, unread signals, recalled messages, hostile
// message content, and typed text surviving a redraw.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startChatService } from '../chat_service/server.mjs';
import { launch } from './lib/app.mjs';
import { until } from './lib/wait.mjs';

const ENTER = '\uE007';

const MiB = 1024 * 1024;
const BOOTED = 'return !!document.getElementById("pellumChat") && !document.getElementById("boot");';

// A private session bus whose monitor records the desktop notifications the program asks
// for. Nobody owns the notification service there, so nothing is shown; the call is still seen.
// The notification checks need it: without dbus-daemon and dbus-monitor the file fails.
async function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    daemon.on('error', (e) => reject(new Error(`dbus-daemon (package dbus-daemon) is needed: ${e.message}`)));
    daemon.on('exit', () => reject(new Error(`dbus-daemon ended: ${out}`)));
    daemon.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
  });
  const monitor = spawn('dbus-monitor', ['--address', address, "interface='org.freedesktop.Notifications',member='Notify'"], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let log = '';
  monitor.stdout.on('data', (d) => (log += d));
  // The monitor gives up its own bus name once it watches: from then on every call is seen.
  await new Promise((resolve, reject) => {
    monitor.on('error', (e) => reject(new Error(`dbus-monitor (package dbus-bin) is needed: ${e.message}`)));
    monitor.on('exit', () => reject(new Error(`dbus-monitor ended: ${log}`)));
    monitor.stdout.on('data', () => log.includes('member=NameLost') && resolve());
  });
  daemon.removeAllListeners('exit');
  monitor.removeAllListeners('exit');
  return {
    address,
    // [{title, body}] of every Notify call seen whole so far. The monitor's
    // output arrives in pieces: only complete lines count, and a call only once
    // its last argument (the expiry, an int32) is there.
    notifications() {
      return log
        .slice(0, log.lastIndexOf('\n') + 1)
        .split(/\n(?=\S)/)
        .map((block) => block.trimEnd())
        .filter((block) => block.startsWith('method call') && block.includes('member=Notify') && /\n\s+int32 -?\d+$/.test(block))
        .map((block) => [...block.matchAll(/^\s+string "(.*)"$/gm)].map((m) => m[1]))
        .map((strings) => ({ title: strings[2], body: strings[3] }));
    },
    stop() {
      monitor.kill();
      daemon.kill();
    },
  };
}

// What the panel shows, as a user would read it.
const PANEL = `
  const panel = document.getElementById('pellumChat');
  const note = document.querySelector('.pc-note');
  const input = panel && panel.querySelector('.pc-input');
  const rows = panel ? [...panel.querySelectorAll('.pc-msgs > *')] : [];
  return {
    open: !!panel && !panel.hidden,
    state: panel && panel.querySelector('.pc-state').textContent,
    online: !!panel && panel.querySelector('.pc-state').classList.contains('is-online'),
    rows: rows.map((r) => ({
      kind: r.classList.contains('pc-sys') ? 'system' : r.classList.contains('pc-admin') ? 'admin' : 'user',
      text: r.textContent,
      noi18n: !!r.querySelector('[data-noi18n]'),
      links: [...r.querySelectorAll('a')].map((a) => ({ href: a.getAttribute('href'), target: a.target })),
      imgs: [...r.querySelectorAll('.pc-bubble img')].length,
    })),
    dot: !document.getElementById('btnSupportDot').hidden,
    supportShown: !document.getElementById('btnSupport').hidden,
    note: note && !note.hidden ? note.textContent : null,
    input: input ? { value: input.value, start: input.selectionStart, focused: document.activeElement === input } : null,
  };`;

// Files are handed to the chat's file chooser as a user's choice would arrive.
const CHOOSE = `
  const [name, size, type] = arguments;
  const dt = new DataTransfer();
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) & 0xff;
  dt.items.add(new File([bytes], name, { type }));
  const pick = document.querySelector('#pellumChat .pc-filepick');
  pick.files = dt.files;
  pick.dispatchEvent(new Event('change', { bubbles: true }));
  return true;`;

describe('support chat', () => {
  let svc;
  let app;
  let visitor;
  let bus;
  const panel = () => app.session.execute(PANEL);
  const waitPanel = (predicate, timeout = 15000) =>
    app.session.waitFor(`const p = (() => { ${PANEL} })(); return (${predicate})(p) ? p : null;`, { timeout });
  const type = async (text) => app.session.sendKeys(await app.session.find('#pellumChat .pc-input'), text);

  const booted = () => app.session.waitFor(BOOTED, { timeout: 20000 });

  before(async () => {
    svc = await startChatService();
    bus = await startBus();
    // The page polls every 200 ms instead of the shipped 5 s: every wait below
    // is for a poll's answer, and none needs the real interval.
    const env = { PELLUM_PRODUCT_SITE: svc.origin, PELLUM_MEDIA_SITE: `${svc.origin}/`, PELLUM_CHAT_POLL_MS: '200' };
    env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    app = await launch({ env });
    // The texts below are the Chinese ones whatever the machine's language.
    await booted();
    await app.session.reload(BOOTED, { before: 'localStorage.setItem("pellum-lab:lang", "zh")', timeout: 20000 });
  });

  after(async () => {
    await app?.stop();
    app?.cleanup();
    await svc?.close();
    bus?.stop();
  });

  it('reports the visit, loads the conversation and greets with the welcome bubble', async () => {
    const earlierVid = await app.session.execute('return localStorage.getItem("pellum-vid");');
    svc.log.length = 0;
    svc.visits.length = 0;
    await app.session.reload(BOOTED, { timeout: 20000 });
    const ids = await app.session.execute(
      'return [localStorage.getItem("pellum-chat:visitor"), localStorage.getItem("pellum-vid")];');
    [visitor] = ids;
    assert.match(visitor, /^[0-9a-f]{32}$/);
    assert.match(ids[1], /^v[0-9a-z]{5,12}$/);

    await until(() => svc.requests('GET /messages').length > 0 && svc.visits.length > 0);
    // With nothing stored yet a poll also asks for everything after 0, so only the first counts.
    const loads = svc.requests('GET /messages');
    assert.deepEqual(loads[0].query, { visitor, after: '0' });
    assert.deepEqual(svc.requests('GET /status')[0].query, { visitor });
    assert.equal(svc.visits.length, 1);
    assert.equal(ids[1], earlierVid, 'the visit id survives a reload');
    const visit = svc.visits[0];
    assert.deepEqual(Object.keys(visit).sort(), ['p', 'r', 'sid', 't', 'w']);
    assert.equal(visit.p, 'desktop://app');
    assert.equal(visit.sid, ids[1]);
    assert.equal(typeof visit.w, 'number');

    let p = await panel();
    assert.equal(p.open, false);
    assert.equal(p.supportShown, true);
    await app.session.clickWhenReady('#btnSupport');
    p = await waitPanel((x) => x.open && x.state === '客服在线');
    assert.equal(p.online, true);
    assert.deepEqual(p.rows.map((r) => [r.kind, r.text, r.noi18n]), [
      ['admin', '你好，这里是 Pellum Lab 客服。安装、归档规则、导出格式的问题都可以直接问。', true],
    ]);
    // Opening marks the conversation read.
    await until(() => svc.reads.includes(visitor));
  });

  it('replaces a sent text by the stored message and polls after its id', async () => {
    const release = svc.gate('POST /messages');
    await type(`  第一条消息  ${ENTER}`);
    let p = await waitPanel((x) => x.rows.some((r) => r.kind === 'user'));
    assert.deepEqual(p.rows.map((r) => [r.kind, r.text]), [['user', '第一条消息']]);
    assert.equal(p.input.value, '');
    release();
    await until(() => svc.conversation(visitor).length === 1);
    const [sent] = svc.requests('POST /messages').map((e) => e.body);
    assert.deepEqual(sent, { visitor, content: '第一条消息', site: 'lab', source: 'desktop' });
    const stored = svc.conversation(visitor)[0];
    // The next poll asks only for what follows the stored message.
    await until(() => svc.requests('GET /messages').some((e) => e.query.after === String(stored.id)));
    p = await panel();
    assert.deepEqual(p.rows.map((r) => [r.kind, r.text]), [['user', '第一条消息']]);
  });

  it('shows a failed send with the service\'s reason, or "请重试" without one', async () => {
    svc.failNext('POST /messages', { status: 422, message: '消息包含不允许的内容' });
    await type(`违规内容${ENTER}`);
    let p = await waitPanel((x) => x.rows.some((r) => r.kind === 'system'));
    assert.deepEqual(p.rows.map((r) => [r.kind, r.text]).slice(-2), [
      ['user', '第一条消息'],
      ['system', '发送失败：消息包含不允许的内容'],
    ]);
    svc.failNext('POST /messages', { raw: '<html>bad gateway</html>', status: 502 });
    await type(`再试一次${ENTER}`);
    p = await waitPanel((x) => x.rows.filter((r) => r.kind === 'system').length === 2);
    assert.equal(p.rows.at(-1).text, '发送失败：请重试');
    assert.equal(p.rows.filter((r) => r.kind === 'user').length, 1);
  });

  it('drops a text entered while another is still being sent', async () => {
    const before = svc.requests('POST /messages').length;
    const release = svc.gate('POST /messages');
    await type(`先发的${ENTER}`);
    await waitPanel((x) => x.rows.at(-1).text === '先发的');
    await type(`后发的${ENTER}`);
    let p = await panel();
    assert.equal(p.input.value, '');
    release();
    await until(() => svc.conversation(visitor).length === 2);
    // A poll after the stored message means the page has handled the answer to
    // the send; a text it had kept back would have gone out by then.
    const stored = svc.conversation(visitor).at(-1);
    await until(() => svc.requests('GET /messages').some((e) => e.query.after === String(stored.id)));
    assert.deepEqual(svc.requests('POST /messages').slice(before).map((e) => e.body.content), ['先发的']);
    p = await panel();
    assert.ok(!p.rows.some((r) => r.text.includes('后发的')));
  });

  it('keeps the text being typed, and its caret, when a reply is drawn', async () => {
    await type('还没写完的');
    await app.session.execute(`
      const input = document.querySelector('#pellumChat .pc-input');
      input.focus();
      input.setSelectionRange(2, 2);`);
    svc.agentSays(visitor, '客服的回答');
    const p = await waitPanel((x) => x.rows.at(-1).text === '客服的回答', 12000);
    assert.deepEqual(p.input, { value: '还没写完的', start: 2, focused: true });
    assert.equal(p.rows.at(-1).kind, 'admin');
    assert.equal(p.dot, false);
    await app.session.execute(`document.querySelector('#pellumChat .pc-input').value = '';`);
  });

  it('signals two replies in one poll once, with the second one, while the panel is closed', async () => {
    await app.session.clickWhenReady('#pellumChat .pc-x');
    assert.equal((await panel()).open, false);
    const notifiedBefore = bus.notifications().length;
    svc.agentSays(visitor, '第一条回复');
    svc.agentSays(visitor, '第二条回复');
    const p = await waitPanel((x) => x.note !== null, 12000);
    assert.equal(p.dot, true);
    assert.equal(p.note, '客服回复第二条回复查看');
    // One notification per reply would show the first reply first.
    await until(() => bus.notifications().length > notifiedBefore);
    assert.deepEqual(bus.notifications().slice(notifiedBefore), [{ title: 'Pellum Lab', body: '第二条回复' }]);

    // The note opens the panel, which clears the dot and the note.
    await app.session.clickWhenReady('.pc-note');
    const opened = await waitPanel((x) => x.open && x.rows.at(-1).text === '第二条回复');
    assert.equal(opened.dot, false);
    assert.equal(opened.note, null);
    await app.session.clickWhenReady('#pellumChat .pc-x');
  });

  it('raises the dot from the service\'s unread figure while the panel is closed', async () => {
    svc.unread = 3;
    await waitPanel((x) => x.dot, 12000);
    svc.unread = 0;
  });

  it('appends nothing for a poll that repeats the last id or brings a recalled message', async () => {
    const notifiedBefore = bus.notifications().length;
    const shown = (await panel()).rows.length;
    const last = svc.conversation(visitor).at(-1);
    svc.extraInNextPoll({ ...last, visitor: undefined, content: '重复的消息' });
    const recalled = svc.agentSays(visitor, '撤回前的内容', { recalled: true });
    const polls = svc.requests('GET /messages').length;
    // The poll after this one has both; a reply stored once it has been asked
    // for comes in a later poll, so its signal means the page has handled the
    // poll with the repeat and the recalled message.
    await until(() => svc.requests('GET /messages').length >= polls + 2);
    svc.agentSays(visitor, '之后的回复');
    let p = await waitPanel((x) => x.note !== null, 15000);
    assert.equal(p.note, '客服回复之后的回复查看');
    assert.equal(p.rows.length, shown);
    // The note is drawn before the host's notification reaches the bus.
    await until(() => bus.notifications().length > notifiedBefore);
    assert.deepEqual(bus.notifications().slice(notifiedBefore), [{ title: 'Pellum Lab', body: '之后的回复' }]);

    // The next full load shows it as withdrawn.
    await app.session.execute('window.pellumLab.chat.open();');
    p = await waitPanel((x) => x.rows.some((r) => r.text === '该消息已撤回'));
    assert.ok(!p.rows.some((r) => r.text.includes('撤回前的内容') || r.text.includes('重复的消息')));
    assert.deepEqual(p.rows.slice(-2).map((r) => [r.kind, r.text, r.noi18n]), [
      ['system', '该消息已撤回', false],
      ['admin', '之后的回复', true],
    ]);
    assert.ok(recalled.id > 0);
  });

  it('sends a file of exactly 8 MiB and refuses one byte more', async () => {
    await app.session.execute(CHOOSE, 'big.bin', 8 * MiB + 1, 'application/octet-stream');
    let p = await waitPanel((x) => x.rows.at(-1).kind === 'system');
    assert.equal(p.rows.at(-1).text, '「big.bin」超过 8MB，未发送');
    assert.equal(svc.requests('POST /upload').length, 0);

    await app.session.execute(CHOOSE, '凝胶 <b>图</b>.tif', 8 * MiB, 'application/octet-stream');
    p = await waitPanel((x) => x.rows.at(-1).kind === 'user' && x.rows.at(-1).links.length === 1, 30000);
    const [upload] = svc.requests('POST /upload');
    assert.equal(upload.body.name, '凝胶 <b>图</b>.tif');
    const file = [...svc.files.values()][0];
    assert.equal(file.bytes.length, 8 * MiB);
    assert.equal(file.bytes[4096], 1);
    const sent = svc.requests('POST /messages').at(-1).body;
    assert.equal(sent.content, '');
    assert.deepEqual(sent.attachment, { path: [...svc.files.keys()][0], name: '凝胶 <b>图</b>.tif', size: 8 * MiB, type: 'application/octet-stream' });
    const row = p.rows.at(-1);
    assert.equal(row.text, 'TIF凝胶 <b>图</b>.tif8.0 MB');
    assert.deepEqual(row.links, [{ href: `${svc.origin}${[...svc.files.keys()][0]}?dl=1`, target: '_blank' }]);
  });

  it('shows a failed upload with the file name and the service\'s reason', async () => {
    svc.failNext('POST /upload', { status: 413, message: '文件类型不支持' });
    await app.session.execute(CHOOSE, 'x.exe', 10, '');
    const p = await waitPanel((x) => x.rows.at(-1).kind === 'system' && x.rows.at(-1).text.includes('x.exe'));
    assert.equal(p.rows.at(-1).text, '「x.exe」发送失败：文件类型不支持');
    assert.ok(!p.rows.some((r) => r.text.includes('上传中…')));
  });

  it('shows hostile message content as text and never runs it', async () => {
    const hostile = [
      '<img src=x onerror="window.__pwned=1">',
      '"><script>window.__pwned=2</script><a href="javascript:window.__pwned=3">x</a>',
      "' onmouseover='window.__pwned=4' x='",
    ];
    for (const text of hostile) svc.agentSays(visitor, text);
    svc.agentSays(visitor, '', {
      attachment: { path: '/files/1/"><img src=x onerror=window.__pwned=5>.png', name: '<svg onload=window.__pwned=6>.png', size: 10, type: 'image/png' },
    });
    svc.agentSays(visitor, '附件说明', {
      attachment: { path: 'https://example.invalid/a?b="c"', name: '"><i>x</i>.pdf', size: 1536, type: 'application/pdf' },
    });
    const p = await waitPanel((x) => x.rows.at(-1).text.includes('附件说明'), 12000);
    const shown = p.rows.slice(-5);
    assert.deepEqual(shown.slice(0, 3).map((r) => r.text), hostile);
    assert.equal(shown[3].imgs, 1);
    assert.equal(shown[3].links[0].href, `${svc.origin}/files/1/"><img src=x onerror=window.__pwned=5>.png`);
    assert.equal(shown[4].text, 'PDF"><i>x</i>.pdf2 KB附件说明');
    assert.deepEqual(shown[4].links, [{ href: 'https://example.invalid/a?b="c"&dl=1', target: '_blank' }]);
    // An error handler slipped into an image would have run once its load is over.
    await app.session.waitFor('return [...document.querySelectorAll("#pellumChat img")].every((i) => i.complete);');
    const counts = await app.session.execute(`
      const panel = document.getElementById('pellumChat');
      return {
        pwned: window.__pwned ?? null,
        scripts: panel.querySelectorAll('script').length,
        handlers: [...panel.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
        italic: panel.querySelectorAll('i').length,
      };`);
    assert.deepEqual(counts, { pwned: null, scripts: 0, handlers: 0, italic: 0 });

    if (process.env.PELLUM_CHAT_SCREENSHOT) {
      fs.mkdirSync(path.dirname(process.env.PELLUM_CHAT_SCREENSHOT), { recursive: true });
      fs.writeFileSync(process.env.PELLUM_CHAT_SCREENSHOT, await app.session.screenshot());
    }
  });
  it('speaks English in an English page, leaving the conversation itself untranslated', async () => {
    await app.session.reload(BOOTED, {
      before: 'localStorage.setItem("pellum-lab:lang", "en"); localStorage.setItem("pellum-lab:theme", "dark")',
      timeout: 20000,
    });
    await app.session.execute('window.pellumLab.chat.toggle();');
    // The page's own texts are translated in a pass after the rows are drawn.
    let p = await waitPanel((x) => x.open && x.state === 'Online' && x.rows.some((r) => r.kind === 'system' && r.text === 'This message was withdrawn'));
    assert.ok(p.rows.some((r) => r.kind === 'user' && r.text === '第一条消息'));
    assert.ok(p.rows.some((r) => r.kind === 'admin' && r.text === '客服的回答'));
    assert.equal(await app.session.execute(`return document.querySelector('#pellumChat .pc-input').placeholder;`), 'Type a message, Enter to send');
    await app.session.execute(CHOOSE, '大文件.zip', 8 * MiB + 1, 'application/zip');
    p = await waitPanel((x) => x.rows.at(-1).kind === 'system' && x.rows.at(-1).text.includes('大文件.zip'));
    assert.equal(p.rows.at(-1).text, '“大文件.zip” exceeds 8 MB and was not sent');
    if (process.env.PELLUM_CHAT_SCREENSHOT) {
      fs.writeFileSync(process.env.PELLUM_CHAT_SCREENSHOT.replace(/\.png$/, '-en-dark.png'), await app.session.screenshot());
    }
    await app.session.execute('window.pellumLab.chat.toggle();');
    assert.equal((await panel()).open, false);
  });
});
