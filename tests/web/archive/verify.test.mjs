import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installPage } from '../support/page.mjs';

const page = installPage();
const { verifyRequest, groupReport, resultHTML, recordDigests, verifyArchive } = await import('../../../web/app/src/archive/verify.js');
const model = await import('../../../web/app/src/model/model.js');
const { doc, project, exp, file } = await import('../support/workspace.mjs');
const { failure } = await import('../../../web/app/src/platform/failure.js');

const SHA = (c) => c.repeat(64);
const dir = '/lab/TR-1/WB/20261113';
let hashed; let old; let p1; let p2;

beforeEach(() => {
  page.notices.length = 0;
  page.calls.length = 0;
  hashed = file('TR-1_WB_20261113_01.tif', 10, { path: `${dir}/TR-1_WB_20261113_01.tif`, sha256: SHA('a') });
  old = file('TR-1_WB_20261113_02.csv', 5, { path: `${dir}/TR-1_WB_20261113_02.csv` });
  const inPage = file('kept-in-page.png', 3);
  p1 = project('One', 'TR-1', [exp('gel', '2026-11-13', { files: [hashed, old, inPage] }), exp('none', '2026-11-14', { typeKey: 'qpcr' })]);
  p2 = project('Two', 'TR-2', [exp('x', '2026-01-02', { files: [file('b.bin', 1, { path: '/lab/TR-2/WB/20260102/b.bin', sha256: SHA('c') })] })]);
  model.setState(doc([p1, p2]));
  model.setArchiveRoot('/lab/');
});

describe('verifyRequest', () => {
  test('sends each file on disk with what was recorded, and every folder of the project', () => {
    const { args, records } = verifyRequest([p1], model.archiveRoot);
    assert.deepEqual(args.files, [
      { path: hashed.path, sha256: SHA('a'), size: 10 },
      { path: old.path, size: 5 },
    ]);
    assert.deepEqual(args.folders, [dir, '/lab/TR-1/qPCR/20261114']);
    assert.equal(args.root, '/lab/', 'the whole root is looked through for leftovers');
    assert.equal(records.get(old.path), old);
  });

  test('without a root only the folders that hold recorded files are looked through', () => {
    assert.deepEqual(verifyRequest([p1, p2], '').args.folders, [dir, '/lab/TR-2/WB/20260102']);
  });
});

describe('the result', () => {
  const report = () => ({
    files: [
      { path: hashed.path, state: 'changed', sha256: SHA('d'), size: 10 },
      { path: old.path, state: 'unhashed', sha256: SHA('e'), size: 5 },
    ],
    unrecorded: [`${dir}/stray.txt`, '/lab/TR-2/WB/20260102/b.bin'],
  });

  test('groups by state; a file another project or the trash records is not unrecorded', () => {
    const trashed = file('TR-1_WB_20261113_03.png', 2, { path: `${dir}/TR-1_WB_20261113_03.png` });
    model.state.trash = [{ id: 't_1', kind: 'experiment', item: exp('gone', '2026-11-13', { files: [trashed] }), fromProjectId: p1.id }];
    const sent = report();
    sent.unrecorded.push(trashed.path);
    const groups = groupReport(sent);
    assert.deepEqual(Object.fromEntries(Object.entries(groups).map(([k, v]) => [k, v.map((f) => f.path)])), {
      changed: [hashed.path], missing: [], unreadable: [], unhashed: [old.path], unrecorded: [`${dir}/stray.txt`], intact: [],
    });
  });

  test('shows counts and one revealable row per file, names escaped', () => {
    const { records } = verifyRequest([p1], model.archiveRoot);
    const groups = groupReport(report());
    groups.unrecorded.push({ path: `${dir}/<b>.txt`, state: 'unrecorded' });
    const html = resultHTML(groups, records);
    assert.match(html, /<b data-noi18n>1<\/b> <span>已改动<\/span>/);
    assert.match(html, /<b data-noi18n>0<\/b> <span>缺失<\/span>/);
    assert.equal((html.match(/data-reveal=/g) || []).length, 4);
    assert.match(html, new RegExp(`data-reveal="${dir}/stray.txt"`));
    assert.ok(!html.includes('<b>.txt'));
  });

  test('recording digests fills only files that had none', () => {
    const { records } = verifyRequest([p1], model.archiveRoot);
    const groups = groupReport(report());
    assert.equal(recordDigests(groups, records), 1);
    assert.equal(old.sha256, SHA('e'));
    assert.equal(hashed.sha256, SHA('a'), 'a changed file keeps the digest it was archived with');
    assert.equal(recordDigests(groups, records), 0);
  });
});

describe('verifyArchive', () => {
  test('verifies the active project and changes nothing by itself', async () => {
    page.host.answer = () => Promise.resolve({ files: [], unrecorded: [] });
    const before = JSON.stringify(model.state);
    const groups = await verifyArchive();
    assert.deepEqual(page.calls.map((c) => c.command), ['verify_archive']);
    assert.equal(page.calls[0].args.files.length, 2);
    assert.equal(groups.intact.length, 0);
    assert.equal(JSON.stringify(model.state), before);
  });

  test('all projects when asked', async () => {
    page.host.answer = () => Promise.resolve({ files: [], unrecorded: [] });
    await verifyArchive(true);
    assert.equal(page.calls[0].args.files.length, 3);
  });

  test('a cancel is a plain notice, a failure a warning', async () => {
    page.host.answer = () => Promise.reject(failure('cancelled', 'Verification cancelled'));
    assert.equal(await verifyArchive(), null);
    page.host.answer = () => Promise.reject('invalid args');
    assert.equal(await verifyArchive(), null);
    assert.deepEqual(page.texts(), ['info:Verification cancelled', 'warn:校验失败：invalid args']);
  });
});
