import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { ROCrate } from 'ro-crate';

import { VERSION } from '../../e2e/lib/identity.mjs';
import { elnCrate, readZip } from '../../support/eln_files.mjs';
import { elnRuleBreaks } from '../../support/eln_rules.mjs';
import { buildCrate, readCrate, entryFromId, plainText, folderCode } from '../../../web/app/src/exchange/eln.js';
import { importEln, importSize, importQuestion, ASK_IMPORT_FROM } from '../../../web/app/src/exchange/eln_transfer.js';
import { setState, state } from '../../../web/app/src/model/model.js';
import { todayISO } from '../../../web/app/src/model/archive.js';
import { doc, project, exp, file } from '../support/workspace.mjs';
import { installPage } from '../support/page.mjs';

const asList = (v) => (v == null ? [] : Array.isArray(v) ? v : [v]);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const ts = Date.UTC(2026, 10, 6, 8, 30, 0, 123);

function workspaceProject(paths = {}) {
  return project('转染条件优化', 'TR-2026-013', [
    exp('转染 · 第 1 批', '2026-11-06', {
      typeKey: 'trf', typeName: '转染', code: 'TRF', createdAt: ts, updatedAt: ts + 5000,
      fields: [['细胞', 'HEK293T'], ['质粒', ''], ['转染试剂', 'Lipo3000']],
      body: '目的：比较\n\n结果：78%', notes: '24 孔板',
      versions: [{ id: 'v1', ts: ts + 1000, body: '旧正文', title: '旧标题', notes: '', date: '2026-11-05' }],
      files: [
        file('TR-2026-013_TRF_20261106_01.png', 5, { origName: 'gel 1.png', path: paths.gel, addedAt: ts }),
        file('TRF条件记录表.xlsx', 3, { origName: 'TRF条件记录表.xlsx', addedAt: ts }),
      ],
    }),
    exp('只有文字', '2026-11-09', { typeKey: 'no-such', body: '正文', createdAt: ts }),
  ], { owner: '周', goal: '确定最优条件', createdAt: ts });
}

// What the host adds to every File entity while it streams the file.
function asExported(crate, contents) {
  for (const node of crate['@graph']) {
    if (contents.has(node['@id'])) {
      node.contentSize = String(contents.get(node['@id']).length);
      node.sha256 = sha256(contents.get(node['@id']));
    }
  }
  return crate;
}

const comparable = (p) => ({
  code: p.code, name: p.name, owner: p.owner, goal: p.goal, createdAt: p.createdAt,
  experiments: p.experiments.map((e) => ({
    typeKey: ['qpcr', 'wb', 'cell', 'trf', 'if', 'flow', 'elisa', 'animal', 'seq', 'img', 'clone'].includes(e.typeKey) ? e.typeKey : 'other',
    title: e.title, date: e.date, fields: e.fields, body: e.body, notes: e.notes, createdAt: e.createdAt, updatedAt: e.updatedAt,
    versions: e.versions.map(({ ts: t, body, title, notes, date }) => ({ ts: t, body, title, notes, date })),
  })),
});

describe('.eln metadata', () => {
  test('a project read back from its own crate has the same experiments, texts, fields, versions and files', () => {
    const original = workspaceProject({ gel: '/data/gel.png' });
    const built = buildCrate([original], { now: ts, hasContent: (f) => f.name === 'TRF条件记录表.xlsx' });
    assert.deepEqual(built.files.map((f) => f.entry), [
      'TR-2026-013/001_TRF_20261106/TR-2026-013_TRF_20261106_01.png',
      'TR-2026-013/001_TRF_20261106/TRF条件记录表.xlsx',
    ]);
    assert.equal(built.files[0].path, '/data/gel.png');
    assert.equal(built.files[1].blobId, original.experiments[0].files[1].id);
    assert.equal(built.files[1].id, 'TR-2026-013/001_TRF_20261106/TRF%E6%9D%A1%E4%BB%B6%E8%AE%B0%E5%BD%95%E8%A1%A8.xlsx');

    const contents = new Map([[built.files[0].id, Buffer.from('PNG..')], [built.files[1].id, Buffer.from('a,b')]]);
    const metadata = asExported(structuredClone(built.crate), contents);
    const entries = built.files.map((f) => ({ entry: f.entry, size: contents.get(f.id).length }));
    const read = readCrate(metadata, entries);
    assert.equal(read.projects.length, 1);
    const back = read.projects[0];
    assert.deepEqual(comparable({ ...back.project, experiments: back.experiments.map((e) => e.exp) }), comparable(original));
    assert.deepEqual(back.experiments[0].files, [
      { entry: entries[0].entry, name: 'gel 1.png', sha256: sha256('PNG..'), size: 5 },
      { entry: entries[1].entry, name: 'TRF条件记录表.xlsx', sha256: sha256('a,b'), size: 3 },
    ]);
  });

  test('files without a path or content in the page are left out and reported', () => {
    const built = buildCrate([workspaceProject()], { now: ts });
    assert.deepEqual(built.files, []);
    assert.deepEqual(built.skipped.map((f) => f.name), ['TR-2026-013_TRF_20261106_01.png', 'TRF条件记录表.xlsx']);
    assert.ok(!built.crate['@graph'].some((n) => n['@type'] === 'File'));
  });

  test('crates of other notebooks: loose datasets, HTML text, files outside the ZIP, nesting and cycles', () => {
    const graph = [
      { '@id': 'ro-crate-metadata.json', '@type': 'CreativeWork', about: { '@id': './' } },
      { '@id': './', '@type': 'Dataset', name: 'Lab export', hasPart: [{ '@id': 'exp-a/' }, { '@id': 'empty/' }, { '@id': 'grp/' }] },
      { '@id': 'exp-a/', '@type': 'Dataset', name: 'Gel run', genre: 'Western Blot', dateCreated: '2025-02-03T10:00:00Z',
        text: '<p>Loaded &amp; ran</p><p>Done</p>', hasPart: [{ '@id': 'exp-a/gel%201.tif' }, { '@id': 'https://example.org/x.csv' }],
        variableMeasured: [{ '@type': 'PropertyValue', name: 'Voltage', value: 120 }] },
      { '@id': 'exp-a/gel%201.tif', '@type': 'File', name: 'gel 1.tif', contentSize: '12 KB' },
      { '@id': 'https://example.org/x.csv', '@type': 'File' },
      { '@id': 'empty/', '@type': 'Dataset', name: 'nothing here' },
      { '@id': 'grp/', '@type': ['Dataset'], name: 'Group', identifier: 'G/1', hasPart: [{ '@id': 'grp/sub/' }] },
      { '@id': 'grp/sub/', '@type': 'Dataset', name: 'Sub', description: 'notes only', hasPart: [{ '@id': 'grp/' }] },
    ];
    const read = readCrate({ '@graph': graph }, [{ entry: 'exp-a/gel 1.tif', size: 9 }], { now: ts, fileName: 'x' });
    assert.deepEqual(read.projects.map((p) => [p.project.name, p.project.code, p.experiments.map((e) => e.exp.title)]), [
      ['Group', 'G-1', ['Sub']],
      ['Lab export', 'ELN-20261106', ['Gel run']],
    ]);
    const gel = read.projects[1].experiments[0];
    assert.equal(gel.exp.typeKey, 'wb');
    assert.equal(gel.exp.date, '2025-02-03');
    assert.equal(gel.exp.body, 'Loaded & ran\nDone');
    assert.deepEqual(gel.exp.fields, [['Voltage', '120']]);
    assert.deepEqual(gel.files, [{ entry: 'exp-a/gel 1.tif', name: 'gel 1.tif' }]);
    assert.equal(read.projects[0].experiments[0].exp.typeKey, 'other');
    assert.equal(read.projects[0].experiments[0].exp.body, 'notes only');
  });

  test('@ids with doubled slashes, "./" or the top folder find the entries the host lists', () => {
    const cases = [
      ['exp//gel.png', 'exp/gel.png'],
      ['./exp/./gel.png', 'exp/gel.png'],
      ['T/exp/gel.png', 'exp/gel.png'],
      ['./T//exp/gel.png', 'exp/gel.png'],
      ['exp/gel.png', 'exp/gel.png'],
      ['other/gel.png', null],
    ];
    for (const [id, found] of cases) {
      const metadata = elnCrate('Lab', [{ id: 'exp/', name: 'Gel', text: 'x', files: [] }]);
      metadata['@graph'][2].hasPart = [{ '@id': id }];
      metadata['@graph'].push({ '@id': id, '@type': 'File' });
      const read = readCrate(metadata, [{ entry: 'exp/gel.png', size: 3 }], { top: 'T', now: ts });
      assert.deepEqual(read.projects[0].experiments[0].files.map((f) => f.entry), found ? [found] : [], id);
    }
  });

  test('what other notebooks send is kept: authors, comments, links, the licence, versions as versions, each file once', () => {
    const graph = [
      { '@id': 'ro-crate-metadata.json', '@type': 'CreativeWork', about: { '@id': './' } },
      { '@id': './', '@type': 'Dataset', name: 'Export', license: { '@id': 'https://spdx.org/licenses/CC0-1.0' },
        // Every dataset and every file listed by the root as well, a version first.
        hasPart: ['run/versions/0/', 'run/', 'run/a.csv', 'run/a.csv', 'https://data.example.org/big.h5'].map((id) => ({ '@id': id })) },
      { '@id': 'run/', '@type': 'Dataset', name: 'Run 2', text: '<p>now</p>', dateCreated: '2024-05-02T09:00:00Z', keywords: 'Western Blot, HEK293T,kinase',
        author: { '@id': '#ada' }, url: 'https://eln.example.org/exp/7', comment: [{ '@id': '#c1' }],
        hasPart: [{ '@id': 'run/a.csv' }, { '@id': 'https://data.example.org/big.h5' }, { '@id': 'run/versions/0/' }] },
      { '@id': 'run/versions/0/', '@type': 'Dataset', name: 'Run 1', text: '<p>before</p>', dateModified: '2024-05-01T09:00:00Z' },
      { '@id': '#ada', '@type': 'Person', name: 'Ada' },
      { '@id': '#c1', '@type': 'Comment', text: 'looks fine', dateCreated: '2024-05-03T10:00:00Z', author: { '@id': '#ada' } },
      { '@id': 'run/a.csv', '@type': 'File', name: 'a.csv' },
      { '@id': 'https://data.example.org/big.h5', '@type': 'File', name: 'big.h5' },
    ];
    const read = readCrate({ '@graph': graph }, [{ entry: 'run/a.csv', size: 3 }], { now: ts });
    assert.equal(read.projects.length, 1);
    const [run, ...others] = read.projects[0].experiments;
    assert.deepEqual(others, [], 'no experiment of the version, none of the root for the file it lists again');
    assert.equal(run.exp.title, 'Run 2');
    assert.equal(run.exp.createdBy, 'Ada');
    assert.equal(run.exp.typeKey, 'wb');
    assert.deepEqual(run.exp.fields, [['关键词', 'HEK293T, kinase']]);
    assert.deepEqual(run.files.map((f) => f.entry), ['run/a.csv']);
    assert.deepEqual(run.exp.versions.map((v) => [v.title, v.body, v.ts]), [['Run 1', 'before', Date.parse('2024-05-01T09:00:00Z')]]);
    assert.equal(run.exp.notes, '2024-05-03 Ada：looks fine\n\n链接：https://eln.example.org/exp/7');
    assert.equal(read.projects[0].project.license, 'https://spdx.org/licenses/CC0-1.0');
    assert.deepEqual(read.remote, [{ name: 'big.h5', url: 'https://data.example.org/big.h5' }]);
  });

  test('a dataset without a date takes the crate\'s, or today\'s when the crate has none, and is named', async () => {
    const crate = (published) => {
      const c = elnCrate('Lab', [{ id: 'a/', name: 'Dated', text: 'a', dateCreated: '2023-03-04T05:00:00Z' }, { id: 'b/', name: 'Undated', text: 'b' }]);
      if (published) c['@graph'][1].datePublished = published;
      return c;
    };
    for (const [published, date, told] of [
      ['2024-06-07T08:00:00Z', '2024-06-07', 'warn:1 个实验没有日期，按 .eln 的日期 2024-06-07归档，请核对：Undated'],
      [null, '2026-11-06', 'warn:1 个实验没有日期，按今天归档，请核对：Undated'],
    ]) {
      const read = readCrate(crate(published), [], { now: ts });
      assert.deepEqual(read.projects[0].experiments.map((e) => [e.exp.title, e.exp.date]), [['Dated', '2023-03-04'], ['Undated', date]]);
      assert.deepEqual(read.undated, ['Undated']);
      const page = installPage();
      setState(doc([]));
      page.host.answer = (command, args) => (command === 'eln_open' ? Promise.resolve({ path: '/t/x.eln', metadata: crate(published), files: [] })
        : Promise.resolve({ experiments: args.experiments.map((e) => ({ key: e.key, ok: true, files: [] })) }));
      assert.equal(await importEln(), 2);
      if (!published) assert.equal(state.projects[0].experiments[1].date, todayISO());
      assert.ok(page.texts().includes(published ? told : `warn:1 个实验没有日期，按今天归档，请核对：Undated`), page.texts().join());
    }
  });

  test('metadata without a graph or a root is refused with a text', () => {
    assert.deepEqual(readCrate({}, []), { error: '元数据中没有 @graph' });
    assert.deepEqual(readCrate({ '@graph': [{ '@id': 'x' }] }, []), { error: '元数据中没有根数据集' });
    assert.equal(entryFromId('./a%20b/c%E2%80%94.txt'), 'a b/c—.txt');
    assert.equal(entryFromId('50%.txt'), '50%.txt');
    assert.equal(plainText('no <html> here?'), 'no  here?');
  });
});

// ---- the real host writes the ZIP; third-party readers check it ---------------------------

const CMD = resolve(process.env.PELLUM_CMD || 'build-test/pellum-lab-cmd');

// The ZIP's files by name; its folders are not files of the crate.
const zipFiles = async (file) => new Map([...await readZip(file)].filter(([name]) => !name.endsWith('/')));

describe('exported .eln read by RO-Crate and ZIP libraries', () => {
  let dir;
  afterEach(() => dir && rmSync(dir, { recursive: true, force: true }));

  test('root dataset, every File in the ZIP with its size and SHA-256, every experiment reachable', async () => {
    assert.ok(existsSync(CMD), `${CMD} is built by the test preset`);
    dir = mkdtempSync(join(tmpdir(), 'pellum-eln-'));
    const gel = join(dir, 'gel.png');
    writeFileSync(gel, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3]));
    const second = project('第二个课题', 'P 2/x', [exp('空实验', '2026-01-01')]);
    const built = buildCrate([workspaceProject({ gel }), second], {
      now: ts, hasContent: () => true, audit: [{ id: 'a1', ts, action: '新建课题', detail: 'TR-2026-013 转染条件优化' }], journal: true,
    });
    const files = built.files.map((f) => (f.path ? { id: f.id, entry: f.entry, path: f.path }
      : { id: f.id, entry: f.entry, data: Buffer.from('a,b\n1,2').toString('base64') }));
    const journalLine = '{"n":1,"prev":"00","id":"a1","action":"新建课题","hash":"11"}\n';
    files.push({ id: built.journal.id, entry: built.journal.entry, data: Buffer.from(journalLine).toString('base64') });
    const out = join(dir, 'out.eln');
    const answers = join(dir, 'answers.json');
    writeFileSync(answers, JSON.stringify([out]));
    const args = { defaultName: 'x.eln', filterName: 'ELN', top: built.top, crate: built.crate, files, job: 'j1' };
    const run = spawnSync(CMD, ['eln_export', JSON.stringify(args)], {
      env: { ...process.env, PELLUM_DIALOG_ANSWERS: answers }, encoding: 'utf8',
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.equal(JSON.parse(run.stdout).value.path, out);

    const zip = await zipFiles(out);
    const top = `${built.top}/`;
    assert.ok([...zip.keys()].every((name) => name.startsWith(top)), [...zip.keys()].join());
    const crate = new ROCrate(JSON.parse(zip.get(`${top}ro-crate-metadata.json`).toString('utf8')), { array: true, link: true });
    assert.equal(crate.rootId, './');
    assert.ok(crate.rootDataset['@type'].includes('Dataset'));
    const descriptor = crate.getEntity('ro-crate-metadata.json');
    assert.equal(descriptor.conformsTo[0]['@id'], 'https://w3id.org/ro/crate/1.1');
    assert.ok(descriptor.sdPublisher.length && descriptor.dateCreated.length);
    assert.equal(crate.getEntity('#software').version[0], VERSION);

    const fileEntities = [...crate.entities()].filter((e) => crate.hasType(e, 'File'));
    assert.equal(fileEntities.length, 3);
    const inZip = new Set([...zip.keys()].filter((n) => !n.endsWith('ro-crate-metadata.json')));
    for (const entity of fileEntities) {
      const name = top + entryFromId(entity['@id']);
      assert.ok(zip.has(name), `${name} is in the ZIP`);
      inZip.delete(name);
      assert.equal(entity.contentSize[0], String(zip.get(name).length));
      assert.equal(entity.sha256[0], sha256(zip.get(name)));
    }
    assert.deepEqual([...inZip], [], 'no file in the ZIP without a File entity');
    assert.equal(zip.get(`${top}TR-2026-013/001_TRF_20261106/TRF条件记录表.xlsx`).toString(), 'a,b\n1,2');
    // The audit journal's lines: a file of the crate the root lists.
    assert.equal(zip.get(`${top}audit.jsonl`).toString('utf8'), journalLine);
    assert.ok(crate.rootDataset.hasPart.some((part) => part['@id'] === 'audit.jsonl'));
    assert.equal(crate.getEntity('audit.jsonl').encodingFormat[0], 'application/jsonl');

    // Every experiment, in every project, hangs off the root through hasPart.
    const reachable = new Set();
    const walk = (entity) => {
      for (const part of entity.hasPart || []) {
        if (reachable.has(part['@id'])) continue;
        reachable.add(part['@id']);
        walk(crate.getEntity(part['@id']));
      }
    };
    walk(crate.rootDataset);
    const experiments = [...crate.entities()].filter((e) => crate.hasType(e, 'Dataset') && e.temporalCoverage?.length);
    assert.equal(experiments.length, 3);
    for (const e of experiments) assert.ok(reachable.has(e['@id']), `${e['@id']} reachable`);
    assert.ok(reachable.has('P_2_x/'));
    assert.deepEqual(crate.rootDataset.mentions.map((m) => m['@id']), ['#export', '#audit-1']);

    // The rules of the format, on the file as written; the licence is the default one.
    const metadata = JSON.parse(zip.get(`${top}ro-crate-metadata.json`).toString('utf8'));
    assert.deepEqual(elnRuleBreaks([...(await readZip(out)).keys()], metadata), []);
    assert.equal(crate.rootDataset.license[0]['@id'], 'https://creativecommons.org/licenses/by/4.0/');
    assert.equal(crate.getEntity('https://creativecommons.org/licenses/by/4.0/').name[0], 'CC BY 4.0');
    // Authors: the owner where versions name nobody, the writers of the versions where they do.
    const names = (e) => asList(e.author).map((a) => a.name?.[0]);
    assert.deepEqual(names(crate.getEntity('TR-2026-013/')), ['周']);
    assert.deepEqual(names(crate.getEntity('TR-2026-013/001_TRF_20261106/')), ['周']);
    assert.deepEqual(crate.getEntity('P_2_x/').author.map((a) => a['@id']), ['#publisher']);
  });

  test('the rule checks catch each broken rule', () => {
    const good = buildCrate([workspaceProject({ gel: '/g.png' })], { now: ts, hasContent: () => true }).crate;
    const names = ['T/ro-crate-metadata.json', 'T/TR-2026-013/001_TRF_20261106/TR-2026-013_TRF_20261106_01.png', 'T/TR-2026-013/001_TRF_20261106/TRF条件记录表.xlsx'];
    assert.deepEqual(elnRuleBreaks(names, good), []);
    const graph = (c) => c['@graph'];
    const node = (c, id) => graph(c).find((n) => n['@id'] === id);
    const cases = [
      ['two folders', (c, n) => [c, [...n, 'U/x']], 'one folder at the root of the archive'],
      ['no metadata file', (c, n) => [c, n.slice(1)], 'ro-crate-metadata.json inside the folder'],
      ['no licence', (c, n) => { delete node(c, './').license; return [c, n]; }, 'the root has license'],
      ['an experiment only its project lists', (c, n) => { node(c, './').hasPart = node(c, './').hasPart.filter((p) => p['@id'] === 'TR-2026-013/'); return [c, n]; },
        "TR-2026-013/001_TRF_20261106/ is listed in the root's hasPart"],
      ['an experiment without author', (c, n) => { delete node(c, 'TR-2026-013/002_EXP_20261109/').author; return [c, n]; }, 'TR-2026-013/002_EXP_20261109/ has an author'],
      ['a File not in the ZIP', (c, n) => [c, n.slice(0, 2)], 'TR-2026-013/001_TRF_20261106/TRF%E6%9D%A1%E4%BB%B6%E8%AE%B0%E5%BD%95%E8%A1%A8.xlsx is in the archive'],
      ['no descriptor', (c, n) => { c['@graph'] = graph(c).filter((x) => x['@id'] !== 'ro-crate-metadata.json'); return [c, n]; }, 'the metadata descriptor, a CreativeWork'],
    ];
    for (const [name, breakIt, rule] of cases) {
      const [crate, zipNames] = breakIt(structuredClone(good), [...names]);
      assert.ok(elnRuleBreaks(zipNames, crate).includes(rule), `${name}: ${elnRuleBreaks(zipNames, crate).join('; ')}`);
    }
  });
});

// ---- the page's import: what reaches the workspace ------------------------------------------

describe('importing into the workspace', () => {
  const crateOf = (name, sha) => elnCrate(name, [
    { id: 'a/', name: 'A', text: 'text a', files: [{ name: 'x.csv', sha256: sha }] },
    { id: 'b/', name: 'B', text: 'text b' },
  ]);

  test('a refused file adds nothing; a failed experiment is left out and the rest is added', async () => {
    const page = installPage();
    const before = doc([project('原有', 'OLD')]);
    setState(before);
    const snapshot = JSON.stringify(before);

    page.host.answer = (command) => (command === 'eln_open' ? Promise.reject('无法导入：包含符号链接：T/a') : Promise.resolve(null));
    assert.equal(await importEln(), 0);
    assert.equal(JSON.stringify(state), snapshot);
    assert.deepEqual(page.texts(), ['warn:导入失败：无法导入：包含符号链接：T/a']);

    page.host.answer = (command, args) => {
      if (command === 'eln_open') return Promise.resolve({ path: '/t/lab.eln', metadata: crateOf('Lab', 'f'.repeat(64)), files: [{ entry: 'a/x.csv', size: 3 }] });
      assert.equal(command, 'eln_import');
      assert.deepEqual(args.experiments.map((e) => [e.key, e.tplCode, e.startSeq, e.files.length]), [['0/0', 'EXP', 1, 1], ['0/1', 'EXP', 1, 0]]);
      for (const e of args.experiments) assert.match(e.projectCode, /^ELN-\d{8}$/);
      return Promise.resolve({ experiments: [{ key: '0/0', ok: false, error: 'SHA-256 校验失败：x.csv' }, { key: '0/1', ok: true, files: [] }] });
    };
    assert.equal(await importEln(), 1);
    assert.equal(state.projects.length, 2);
    assert.equal(state.projects[0].name, 'Lab');
    assert.deepEqual(state.projects[0].experiments.map((e) => [e.title, e.body]), [['B', 'text b']]);
    assert.equal(state.activeId, state.projects[0].id);
    assert.deepEqual(state.audit.map((a) => a.action), ['导入课题']);
    assert.ok(page.texts().includes('warn:导入失败：A：SHA-256 校验失败：x.csv'));
    assert.ok(page.texts().includes('info:已导入 1 个实验、0 个文件'));

    page.host.answer = (command) => (command === 'eln_open'
      ? Promise.resolve({ path: '/t/lab.eln', metadata: crateOf('Lab', 'f'.repeat(64)), files: [{ entry: 'a/x.csv', size: 3 }] })
      : Promise.resolve({ experiments: [{ key: '0/0', ok: false, error: 'x' }, { key: '0/1', ok: false, error: 'y' }] }));
    const count = state.projects.length;
    assert.equal(await importEln(), 0);
    assert.equal(state.projects.length, count, 'a project none of whose experiments imported is not added');
  });
});

// An import of 1 GiB and more says what it will write and asks first.
describe('the size of an import', () => {
  const GiB = 1024 ** 3;
  const crate = elnCrate('Big', [{ id: 'a/', name: 'A', text: 'a', files: [{ name: 'x.raw' }, { name: 'y.raw' }] }]);
  const opened = (sizes) => ({ path: '/t/big.eln', metadata: crate, files: [{ entry: 'a/x.raw', size: sizes[0] }, { entry: 'a/y.raw', size: sizes[1] }, { entry: 'unplanned.bin', size: 5 * GiB }] });

  test('counts what the plan takes out of the file, not what else the file holds', () => {
    const plan = [{ files: [{ entry: 'a/x.raw' }, { entry: 'a/y.raw' }] }, { files: [] }];
    assert.deepEqual(importSize(plan, opened([GiB, 1024]).files), { bytes: GiB + 1024, count: 2 });
    assert.equal(importQuestion({ bytes: 2 * GiB, count: 2000 }),
      '将从 .eln 中导入 2000 个文件，共 2.0 GB。导入时磁盘上最多还需要同样大小的临时空间。确定导入吗？');
  });

  test('from 1 GiB on the user is asked; a no imports nothing, a yes goes on', async () => {
    const page = installPage();
    setState(doc([project('原有', 'OLD')]));
    const cases = [
      { sizes: [ASK_IMPORT_FROM - 1, 0], answer: null, asked: null, imported: true },
      { sizes: [GiB, GiB / 2], answer: false, asked: '将从 .eln 中导入 2 个文件，共 1.5 GB。导入时磁盘上最多还需要同样大小的临时空间。确定导入吗？', imported: false },
      { sizes: [2 * GiB, 0], answer: true, asked: '将从 .eln 中导入 2 个文件，共 2.0 GB。导入时磁盘上最多还需要同样大小的临时空间。确定导入吗？', imported: true },
    ];
    for (const c of cases) {
      page.calls.length = 0;
      page.notices.length = 0;
      page.host.answer = (command) => (command === 'eln_open' ? Promise.resolve(opened(c.sizes))
        : Promise.resolve({ experiments: [{ key: '0/0', ok: true, files: [] }] }));
      const questions = [];
      const ask = (title, text, okText) => {
        questions.push([title, text, okText]);
        return Promise.resolve(c.answer);
      };
      const count = await importEln({ ask });
      assert.deepEqual(questions, c.asked ? [['导入 .eln', c.asked, '开始导入']] : [], JSON.stringify(c.sizes));
      assert.deepEqual(page.calls.map((x) => x.command), c.imported ? ['eln_open', 'eln_import'] : ['eln_open']);
      assert.equal(count, c.imported ? 1 : 0);
      if (!c.imported) assert.deepEqual(page.texts(), ['info:已取消导入']);
    }
  });
});

// Codes of imported projects: one folder name, never one the workspace or its
// trash holds, whatever the crate's identifier is or when it has none.
describe('codes of imported projects and importing a crate again', () => {
  test('identifiers become folder-safe codes', () => {
    const cases = [
      ['sha256:9f86d081', 'sha256-9f86d081'],
      ['http://localhost:8080/x', 'http-localhost-8080-x'],
      ['C:\\lab\\run 1', 'C-lab-run 1'],
      ['a\u0000b\u0007c\u007f', 'a-b-c'],
      ['  ..  ', ''],
      ['.hidden.', 'hidden'],
      ['x'.repeat(100), 'x'.repeat(64)],
    ];
    for (const [id, code] of cases) assert.equal(folderCode(id), code, JSON.stringify(id));
  });

  test('a code taken by a project, by the trash or earlier in the crate, in any case, is not given again', () => {
    const metadata = {
      '@graph': [
        { '@id': 'ro-crate-metadata.json', about: { '@id': './' } },
        { '@id': './', '@type': 'Dataset', name: 'Lab', hasPart: [{ '@id': 'p1/' }, { '@id': 'p2/' }, { '@id': 'loose/' }] },
        { '@id': 'p1/', '@type': 'Dataset', identifier: 'sha256:AB', hasPart: [{ '@id': 'p1/e/' }] },
        { '@id': 'p1/e/', '@type': 'Dataset', text: 'one' },
        { '@id': 'p2/', '@type': 'Dataset', identifier: 'SHA256/ab', hasPart: [{ '@id': 'p2/e/' }] },
        { '@id': 'p2/e/', '@type': 'Dataset', text: 'two' },
        { '@id': 'loose/', '@type': 'Dataset', text: 'three' },
      ],
    };
    const read = readCrate(metadata, [], { now: ts, taken: ['eln-20261106', 'ELN-20261106-2', 'sha256-ab'] });
    assert.deepEqual(read.projects.map((p) => p.project.code), ['sha256-AB-2', 'SHA256-ab-3', 'ELN-20261106-3']);
  });

  const crate = (identifier, digest) => {
    const c = elnCrate('Lab', [{ id: 'a/', name: 'A', text: 'a', files: [{ name: 'x.csv', sha256: digest, contentSize: '3' }] }]);
    if (identifier) c['@graph'][1].identifier = identifier;
    return c;
  };
  const opened = (metadata, files = [{ entry: 'a/x.csv', size: 3 }]) => ({ path: '/t/lab.eln', metadata, files });
  const archived = (key, n) => ({ key, ok: true, files: [{ name: `F_${n}.csv`, orig_name: 'x.csv', size: 3, path: `/r/F_${n}.csv`, sha256: 'a'.repeat(64) }] });

  test('a crate without identifier imported twice gives two projects with different codes, unasked', async () => {
    const page = installPage();
    setState(doc([]));
    page.host.answer = (command, args) => (command === 'eln_open' ? Promise.resolve(opened(crate(null, 'b'.repeat(64)), []))
      : Promise.resolve({ experiments: args.experiments.map((e) => ({ key: e.key, ok: true, files: [] })) }));
    const choose = () => assert.fail('asked');
    assert.equal(await importEln({ choose }), 1);
    assert.equal(await importEln({ choose }), 1);
    const codes = state.projects.map((p) => p.code);
    assert.equal(new Set(codes.map((c) => c.toLowerCase())).size, 2, codes.join());
  });

  test('a File that is only a URL is named in the summary as not downloaded', async () => {
    const page = installPage();
    setState(doc([]));
    const metadata = elnCrate('Lab', [{ id: 'a/', name: 'A', text: 'a', temporalCoverage: '2024-01-02', files: [] }]);
    metadata['@graph'][2].hasPart = [{ '@id': 'https://data.example.org/big.h5' }];
    metadata['@graph'].push({ '@id': 'https://data.example.org/big.h5', '@type': 'File', name: 'big.h5' });
    page.host.answer = (command, args) => (command === 'eln_open' ? Promise.resolve(opened(metadata, []))
      : Promise.resolve({ experiments: args.experiments.map((e) => ({ key: e.key, ok: true, files: [] })) }));
    assert.equal(await importEln(), 1);
    assert.deepEqual(page.texts(), ['info:已导入 1 个实验、0 个文件', 'warn:1 个文件只有链接，未下载：https://data.example.org/big.h5']);
  });

  test('the same crate again asks: cancel adds nothing, keep both adds a project, merge copies no file twice', async () => {
    const page = installPage();
    setState(doc([]));
    const digest = 'a'.repeat(64);
    const sent = [];
    page.host.answer = (command, args) => {
      if (command === 'eln_open') return Promise.resolve(opened(crate('urn:lab:1', digest)));
      sent.push(args.experiments);
      return Promise.resolve({ experiments: args.experiments.map((e, i) => (e.files.length ? archived(e.key, sent.length + i) : { key: e.key, ok: true, files: [] })) });
    };
    const asked = [];
    let answer = null;
    const choose = (title, text, choices) => {
      asked.push(choices.map((c) => c.key));
      return Promise.resolve(answer);
    };
    assert.equal(await importEln({ choose }), 1);
    assert.deepEqual(asked, []);
    const first = state.projects[0];
    assert.equal(first.code, 'urn-lab-1');

    for (answer of [null, 'cancel']) {
      const before = JSON.stringify(state);
      assert.equal(await importEln({ choose }), 0);
      assert.equal(JSON.stringify(state), before);
    }
    assert.deepEqual(asked, [['merge', 'both', 'cancel'], ['merge', 'both', 'cancel']]);

    answer = 'merge';
    assert.equal(await importEln({ choose }), 0, 'nothing new');
    assert.equal(sent.length, 1, 'the host was not asked to copy a file the project holds');
    assert.equal(state.projects.length, 1);

    // The crate now has a second file in the same experiment and a new experiment.
    const grown = crate('urn:lab:1', digest);
    grown['@graph'][2].hasPart.push({ '@id': 'a/y.csv' });
    grown['@graph'].push({ '@id': 'a/y.csv', '@type': 'File', sha256: 'c'.repeat(64) });
    grown['@graph'][1].hasPart.push({ '@id': 'b/' });
    grown['@graph'].push({ '@id': 'b/', '@type': 'Dataset', name: 'B', text: 'b' });
    page.host.answer = (command, args) => {
      if (command === 'eln_open') return Promise.resolve(opened(grown, [{ entry: 'a/x.csv', size: 3 }, { entry: 'a/y.csv', size: 4 }]));
      sent.push(args.experiments);
      return Promise.resolve({ experiments: args.experiments.map((e) => ({ key: e.key, ok: true, files: e.files.map((f) => ({ name: 'F_02.csv', orig_name: f.name, size: 4, path: '/r/F_02.csv', sha256: f.sha256 })) })) });
    };
    assert.equal(await importEln({ choose }), 2);
    const merge = sent.at(-1);
    assert.deepEqual(merge.map((e) => [e.projectCode, e.startSeq, e.files.map((f) => f.entry)]), [['urn-lab-1', 2, ['a/y.csv']], ['urn-lab-1', 1, []]]);
    assert.equal(state.projects.length, 1);
    assert.deepEqual(state.projects[0].experiments.map((e) => [e.title, e.files.length]), [['B', 0], ['A', 2]]);
    assert.equal(state.audit.at(-1).action, '导入并合并到课题');

    answer = 'both';
    assert.equal(await importEln({ choose }), 2);
    assert.deepEqual(state.projects.map((p) => p.code), ['urn-lab-1-2', 'urn-lab-1']);
  });
});
