import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installPage } from '../support/page.mjs';

const page = installPage();
const { importPaths } = await import('../../../web/app/src/archive/intake.js');
const { failure } = await import('../../../web/app/src/platform/failure.js');
const model = await import('../../../web/app/src/model/model.js');
const { setState } = model;
const { doc, project, exp, file } = await import('../support/workspace.mjs');

// The host's side as the page sees it: one record per known path, numbered
// from startSeq; any other path is named as missing.
const SIZES = { '/in/gel.png': 1000, '/in/b/gel.png': 1000, '/in/plate.csv': 50, '/in/README': 7, '/in/TRF条件记录表.xlsx': 18432 };
function copyLikeHost(command, { projectCode, tplCode, date, startSeq, paths }) {
  const files = [];
  const skipped = [];
  for (const p of paths) {
    const base = p.split('/').pop();
    if (!(p in SIZES)) {
      skipped.push({ name: base, reason: 'missing', detail: 'No such file or directory (os error 2)' });
      continue;
    }
    const dot = base.lastIndexOf('.');
    const ext = dot < 0 ? '' : `.${base.slice(dot + 1).toLowerCase()}`;
    const name = `${projectCode}_${tplCode}_${date}_${String(startSeq + files.length).padStart(2, '0')}${ext}`;
    files.push({ name, orig_name: base, size: SIZES[p], path: `/archive/${projectCode}/${tplCode}/${date}/${name}` });
  }
  return Promise.resolve({ files, skipped });
}

let target;
let sibling;
let otherProject;
beforeEach(() => {
  page.notices.length = 0;
  page.calls.length = 0;
  page.host.answer = copyLikeHost;
  model.setArchiveRoot('/home/u/Pellum');
  target = exp('Western Blot · 第 3 次', '2026-11-13', { files: [file('a', 1), file('b', 2)] });
  sibling = exp('转染', '2026-11-06', { typeKey: 'trf', files: [file('plate.csv', 50)] });
  otherProject = project('别的', 'TR-2026-002', [exp('x', '2026-01-01', { files: [file('gel.png', 1000)] })]);
  const p = project('转染条件优化', 'TR-2026-013', [sibling, target]);
  setState(doc([p, otherProject]));
});
after(() => { delete globalThis.window; delete globalThis.document; });

describe('importPaths', () => {
  test('asks the host with the experiment\'s folder parts and continues the running numbers', async () => {
    const n = await importPaths(target, ['/in/gel.png', '/in/README']);
    assert.equal(n, 2);
    const [p] = model.state.projects;
    assert.deepEqual(page.calls.map((c) => c.command), ['copy_into_archive']);
    const { journal, ...args } = page.calls[0].args;
    assert.deepEqual(args, {
      root: '/home/u/Pellum', projectCode: 'TR-2026-013', tplCode: 'WB', date: '20261113', startSeq: 3,
      paths: ['/in/gel.png', '/in/README'] });
    // The host journals the batch under an id the page made, for this experiment.
    assert.match(journal.batch, /^b_[a-z0-9]+$/);
    assert.deepEqual({ ...journal, batch: '' }, { batch: '', project: p.id, experiment: target.id });
    const [, , gel, readme] = target.files;
    assert.deepEqual(
      { name: gel.name, origName: gel.origName, size: gel.size, cat: gel.cat, ext: gel.ext, hash: gel.hash, dup: gel.dup, path: gel.path },
      { name: 'TR-2026-013_WB_20261113_03.png', origName: 'gel.png', size: 1000, cat: 'img', ext: 'png', hash: 'gel.png|1000',
        dup: false, path: '/archive/TR-2026-013/WB/20261113/TR-2026-013_WB_20261113_03.png' });
    assert.equal(readme.name, 'TR-2026-013_WB_20261113_04');
    assert.deepEqual([readme.ext, readme.cat], ['', 'other']);
    assert.match(gel.id, /^f_/);
    assert.equal(model.state.audit.at(-1).action, '归档文件');
    assert.equal(model.state.audit.at(-1).detail, '2 个 → Western Blot · 第 3 次');
    assert.deepEqual(page.texts(), ['info:已归档 2 个文件']);
  });

  test('marks the second copy within one batch and counts it in the notice', async () => {
    await importPaths(target, ['/in/gel.png', '/in/b/gel.png']);
    assert.deepEqual(target.files.slice(2).map((f) => f.dup), [false, true]);
    assert.deepEqual(page.texts(), ['info:已归档 2 个文件（1 个重复已标记）']);
  });

  test('a file already in another experiment of the project is a duplicate; one in another project is not', async () => {
    await importPaths(target, ['/in/plate.csv', '/in/gel.png']);
    assert.deepEqual(target.files.slice(2).map((f) => [f.origName, f.dup]), [['plate.csv', true], ['gel.png', false]]);
  });

  test('the duplicate set is taken when the answer arrives', async () => {
    let release;
    page.host.answer = (c, args) => new Promise((resolve) => { release = () => resolve(copyLikeHost(c, args)); });
    const pending = importPaths(target, ['/in/gel.png']);
    await Promise.resolve();
    sibling.files.push(file('gel.png', 1000));
    release();
    await pending;
    assert.equal(target.files.at(-1).dup, true);
  });

  test('a failure records nothing and warns with the host\'s text', async () => {
    page.host.answer = () => Promise.reject('创建目录失败：Permission denied');
    const before = JSON.stringify(model.state);
    assert.equal(await importPaths(target, ['/in/gel.png']), 0);
    assert.equal(JSON.stringify(model.state), before);
    assert.deepEqual(page.texts(), ['warn:归档失败：创建目录失败：Permission denied']);
  });

  test('a batch that archived nothing and left nothing out (an empty folder) is no success', async () => {
    page.host.answer = () => Promise.resolve({ files: [], skipped: [] });
    const audits = model.state.audit.length;
    assert.equal(await importPaths(target, ['/in/empty']), 0);
    assert.equal(model.state.audit.length, audits);
    assert.deepEqual(page.texts(), ['warn:没有可归档的文件']);
  });

  test('nothing to do: no paths, no experiment, no project', async () => {
    assert.equal(await importPaths(target, []), 0);
    assert.equal(await importPaths(null, ['/in/gel.png']), 0);
    setState(doc([]));
    assert.equal(await importPaths(target, ['/in/gel.png']), 0);
    assert.deepEqual(page.calls, []);
    assert.deepEqual(page.notices, []);
  });

  test('an empty root is passed on for the host to decide', async () => {
    model.setArchiveRoot('');
    await importPaths(target, ['/in/gel.png']);
    assert.equal(page.calls[0].args.root, '');
  });

  test('the notice text is escaped before it enters the notice area', async () => {
    page.host.answer = () => Promise.reject('<b>x</b>');
    await importPaths(target, ['/in/gel.png']);
    assert.equal(page.notices[0].html.includes('<b>'), false);
  });
});

describe('importPaths: digests, queueing and cancel', () => {
  const DIGESTS = { '/in/gel.png': 'a'.repeat(64), '/in/plate.csv': 'b'.repeat(64), '/in/README': 'a'.repeat(64) };
  const withDigests = (command, args) => copyLikeHost(command, args)
    .then(({ files, skipped }) => ({ files: files.map((r, i) => ({ ...r, sha256: DIGESTS[args.paths[i]] })), skipped }));

  test('keeps the digest in the record and flags equal content under another name', async () => {
    page.host.answer = withDigests;
    await importPaths(target, ['/in/gel.png', '/in/README']);
    const [gel, readme] = target.files.slice(2);
    assert.equal(gel.sha256, 'a'.repeat(64));
    assert.deepEqual([gel.dup, readme.dup], [false, true]);
    assert.deepEqual(page.texts(), ['info:已归档 2 个文件（1 个重复已标记）']);
  });

  test('a digest recorded earlier in the project counts; records without one add no key', async () => {
    sibling.files.push(file('other-name.bin', 3, { sha256: 'b'.repeat(64) }));
    page.host.answer = withDigests;
    await importPaths(target, ['/in/TRF条件记录表.xlsx', '/in/plate.csv']);
    const [xlsx, plate] = target.files.slice(2);
    assert.equal('sha256' in xlsx, false);
    assert.equal(plate.dup, true);
  });

  test('a drop during a batch waits for it and continues its running numbers', async () => {
    const releases = [];
    page.host.answer = (c, args) => new Promise((resolve) => { releases.push(() => resolve(copyLikeHost(c, args))); });
    const first = importPaths(target, ['/in/gel.png']);
    const second = importPaths(target, ['/in/plate.csv']);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(page.calls.length, 1, 'the second batch has not started');
    releases[0]();
    assert.equal(await first, 1);
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(page.calls.length, 2);
    assert.equal(page.calls[1].args.startSeq, 4);
    releases[1]();
    assert.equal(await second, 1);
    assert.deepEqual(target.files.slice(2).map((f) => f.name), ['TR-2026-013_WB_20261113_03.png', 'TR-2026-013_WB_20261113_04.csv']);
  });

  test('a failed batch does not stop the one queued after it', async () => {
    let calls = 0;
    page.host.answer = (c, args) => (calls++ === 0 ? Promise.reject('复制 gel.png 失败：x') : copyLikeHost(c, args));
    const results = await Promise.all([importPaths(target, ['/in/gel.png']), importPaths(target, ['/in/plate.csv'])]);
    assert.deepEqual(results, [0, 1]);
  });

  test('a cancelled batch records nothing and says so in a plain notice, known by its kind', async () => {
    const cases = [
      [failure('cancelled', '归档已取消'), 'info:归档已取消'],
      // The text is the host's and may be another language's: the kind decides.
      [failure('cancelled', 'Archiving cancelled'), 'info:Archiving cancelled'],
      // A text that reads like a cancel is no cancel without the kind.
      [failure('failed', '归档已取消'), 'warn:归档失败：归档已取消'],
      ['归档已取消', 'warn:归档失败：归档已取消'],
    ];
    for (const [rejected, notice] of cases) {
      page.notices.length = 0;
      page.host.answer = () => Promise.reject(rejected);
      const before = JSON.stringify(model.state);
      assert.equal(await importPaths(target, ['/in/gel.png']), 0);
      assert.equal(JSON.stringify(model.state), before);
      assert.deepEqual(page.texts(), [notice]);
    }
  });
});

describe('importPaths: files the host left out', () => {
  const REASONS = [
    ['missing', '不存在', 'Not found'],
    ['vanished', '复制前已消失', 'Gone before it was copied'],
    ['not_regular', '不是普通文件', 'Not a regular file'],
    ['linked_folder', '指向文件夹的链接，未跟随', 'A link to a folder, not followed'],
    ['unreadable', '无法读取', 'Unreadable'],
    ['bad_name', '路径无效', 'Not a valid path'],
    ['from a later host', '未归档', 'Not archived'],
  ];
  const leftOut = REASONS.map(([reason], i) => ({ name: `plate1/A0${i}/ch1.tif`, reason, detail: i === 4 ? 'Permission denied (os error 13)' : '' }));
  const answer = (skipped) => (c, args) => copyLikeHost(c, args).then((a) => ({ ...a, skipped: [...a.skipped, ...skipped] }));
  const listed = (html) => [...html.matchAll(/<li><span class="toast-name" data-noi18n>([^<]*)<\/span> <span class="toast-why">([^<]*)<\/span><\/li>/g)]
    .map((m) => [m[1], m[2]]);

  test('names each one with why in a warning, counts only what was copied, and audits them all', async () => {
    page.host.answer = answer(leftOut);
    assert.equal(await importPaths(target, ['/in/gel.png', '/in/b/gel.png']), 2);
    assert.equal(target.files.length, 4);
    const [notice] = page.notices;
    assert.equal(notice.kind, 'warn', 'never a plain success while files were left out');
    assert.match(notice.html, /<span class="toast-msg">已归档 2 个文件（1 个重复已标记），7 个未归档<\/span>/);
    assert.deepEqual(listed(notice.html), REASONS.map(([, zh], i) => [`plate1/A0${i}/ch1.tif`, zh]));
    const [archived, notArchived] = model.state.audit.slice(-2);
    assert.deepEqual([archived.action, archived.detail], ['归档文件', '2 个 → Western Blot · 第 3 次']);
    assert.equal(notArchived.action, '未归档文件');
    assert.ok(notArchived.detail.startsWith('7 个 → Western Blot · 第 3 次：plate1/A00/ch1.tif（不存在）；'), notArchived.detail);
    assert.ok(notArchived.detail.includes('plate1/A04/ch1.tif（无法读取：Permission denied (os error 13)）'), notArchived.detail);
  });

  test('a long list names the first ones and points to the audit log for the rest', async () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ name: `w${i}.tif`, reason: 'vanished', detail: '' }));
    page.host.answer = () => Promise.resolve({ files: [], skipped: many });
    assert.equal(await importPaths(target, ['/in/run']), 0);
    const [notice] = page.notices;
    assert.equal(notice.kind, 'warn');
    assert.match(notice.html, /已归档 0 个文件，20 个未归档，另有 12 个见审计记录/);
    assert.equal(listed(notice.html).length, 8);
    assert.equal(model.state.audit.at(-1).detail.split('；').length, 20);
  });

  test('names are escaped and never translated', async () => {
    page.host.answer = answer([{ name: '<img src=x>.tif', reason: 'missing', detail: '' }]);
    await importPaths(target, ['/in/gel.png']);
    assert.equal(page.notices[0].html.includes('<img'), false);
    assert.match(page.notices[0].html, /data-noi18n>&lt;img src=x&gt;.tif</);
  });
});

describe('the notice of a batch in both languages', async () => {
  const { loadTranslator } = await import('../support/i18n_env.mjs');
  const { batchNotice, skipWhy } = await import('../../../web/app/src/archive/intake.js');
  const { i18n } = loadTranslator({ stored: { 'pellum-lab:lang': 'en' } });
  const skipped = (k) => Array.from({ length: k }, (_, i) => ({ name: `f${i}`, reason: 'vanished' }));
  const cases = [
    [3, 0, 0, 'info', '已归档 3 个文件', 'Archived 3 files'],
    [3, 1, 0, 'info', '已归档 3 个文件（1 个重复已标记）', 'Archived 3 files (1 duplicate flagged)'],
    [0, 0, 0, 'warn', '没有可归档的文件', 'No files to archive'],
    [1, 0, 1, 'warn', '已归档 1 个文件，1 个未归档', 'Archived 1 file; 1 not archived'],
    [2, 2, 3, 'warn', '已归档 2 个文件（2 个重复已标记），3 个未归档', 'Archived 2 files (2 duplicates flagged); 3 not archived'],
    [0, 0, 9, 'warn', '已归档 0 个文件，9 个未归档，另有 1 个见审计记录', 'Archived 0 files; 9 not archived, 1 more listed in the audit log'],
  ];
  for (const [n, dups, k, kind, zh, en] of cases) {
    test(`${n} archived, ${dups} duplicates, ${k} left out`, () => {
      const notice = batchNotice(n, dups, skipped(k));
      assert.deepEqual([notice.kind, notice.text, i18n.t(notice.text)], [kind, zh, en]);
      assert.equal(notice.items.length, Math.min(k, 8));
    });
  }
  test('every reason reads in English', () => {
    for (const reason of ['missing', 'vanished', 'not_regular', 'linked_folder', 'unreadable', 'bad_name', '?']) {
      assert.doesNotMatch(i18n.t(skipWhy(reason)), /\p{Script=Han}/u, reason);
    }
  });
});
