// Every interface text a person meets in English is English: the page's own
// markup, each view and each dialog, drawn by the page's modules from a
// workspace whose user content has no Han character, then gone over by the
// translator as in the page. Whatever Chinese is left lacks a translation.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';

import { INDEX_HTML, loadTranslator, parseHTML, setTranslator, untranslated } from '../support/i18n_env.mjs';
import { El, installDom, installLocalStorage } from '../support/mini_dom.mjs';
import { doc, project, exp, file } from '../support/workspace.mjs';
import { CATS, TEMPLATES } from '../../../web/app/src/model/archive.js';
import { sidebarHTML, viewHTML } from '../../../web/app/src/views/views.js';
import * as model from '../../../web/app/src/model/model.js';
import { closeModal } from '../../../web/app/src/ui/dialogs.js';
import { openProjectModal, openExpModal, openExpEditor, openVersions, deleteProject, deleteExperiment } from '../../../web/app/src/editor/forms.js';
import { openExportModal, openFieldTableChoice } from '../../../web/app/src/exchange/exports.js';
import { openTemplateList, openTemplateEditor } from '../../../web/app/src/editor/template_editor.js';
import { importTemplates } from '../../../web/app/src/exchange/template_transfer.js';
import { templatesFileText } from '../../../web/app/src/model/template_file.js';
import { openHistory } from '../../../web/app/src/workspace/record_dialogs.js';
import { STATES, verifyArchive } from '../../../web/app/src/archive/verify.js';
import { previewFile } from '../../../web/app/src/editor/preview.js';
import { T } from '../../../web/app/src/platform/host.js';
import { restoreSample } from '../../../web/app/src/app/input.js';
import { importEln } from '../../../web/app/src/exchange/eln_transfer.js';
import { renderTopbar } from '../../../web/app/src/views/views.js';
import { createUpdater } from '../../../web/app/src/update/update_ui.js';
import { elnCrate } from '../../support/eln_files.mjs';
import { openSearch, resultsHTML, groupHits, countText } from '../../../web/app/src/editor/search_dialog.js';
import { dataEmptyHTML } from '../../../web/app/src/views/views.js';
import { openSignDialog, openAddendum } from '../../../web/app/src/editor/sign_dialog.js';
import { openTimestampSettings } from '../../../web/app/src/editor/timestamps.js';

setTranslator(loadTranslator({ stored: { 'pellum-lab:lang': 'en' } }).i18n);
after(() => setTranslator(undefined));

// The language button names the other language, in it.
const OTHER_LANGUAGE = /button#btnLang[^:]*: 中文$/;
const left = (shapes) => untranslated(shapes).filter((f) => !OTHER_LANGUAGE.test(f));

// One experiment of every template, with its fields; files of every kind;
// a version; the audit's own actions. Names and values the user wrote are Latin.
const ts = Date.UTC(2026, 10, 13, 9, 30);
const kinds = CATS.filter((c) => c.key !== 'all').map((c) => c.key);
const experiments = TEMPLATES.map((t, i) => exp(`Run ${i + 1}`, '2026-11-13', {
  typeKey: t.key, typeName: t.name, code: t.code, createdAt: ts, updatedAt: ts,
  fields: t.fields.map((label) => [label, 'x']), body: 'Aim\n\nResult', notes: 'note',
  versions: i === 0 ? [{ id: 'v1', ts, title: 'Old', body: 'old body', notes: '', date: '2026-11-12' }] : [],
  files: i === 0 ? kinds.map((cat, k) => file(`TR-1_WB_20261113_0${k + 1}.${cat}`, 1000 * (k + 1), { cat, origName: `raw ${k}.${cat}`, addedAt: ts })) : [],
}));
// A lab template with a field of every kind, and an experiment made from it.
const labFields = [
  { id: 'a', label: 'Sample', kind: 'text', required: true, default: '' },
  { id: 'b', label: 'Protocol notes', kind: 'longtext', required: false, default: '' },
  { id: 'c', label: 'Volume', kind: 'number', required: true, default: '', unit: 'µL', min: 0, max: 100 },
  { id: 'd', label: 'Run day', kind: 'date', required: false, default: '' },
  { id: 'e', label: 'Plate', kind: 'choice', required: false, default: '', options: ['96', '384'] },
  { id: 'f', label: 'Repeat', kind: 'yesno', required: false, default: '' },
];
const labTemplate = { id: 'tpl_1', name: 'Plate assay', code: 'PA', cat: '细胞', body: 'Steps', fields: labFields, createdAt: ts, versions: [] };
const labExp = exp('Plate run', '2026-11-13', {
  typeKey: 'tpl_1', typeName: 'Plate assay', code: 'PA', tpl: { id: 'tpl_1', rev: 0, fields: labFields },
  fields: labFields.map((f) => [f.label, '']), createdAt: ts,
});
const sample = () => doc([project('Transfection Setup', 'TR-1', [...experiments, labExp], { owner: 'Zhou', goal: 'Find the best conditions', createdAt: ts })], {
  templates: [structuredClone(labTemplate)],
  audit: [{ id: 'a1', ts, action: '新建课题', detail: 'TR-1 Transfection Setup' }, { id: 'a2', ts, action: '编辑记录', detail: 'Run 1' }],
});

// The first experiment signed, witnessed, and given two addenda, one of them signed.
const signature = (by, role) => ({ by, keyId: '0123456789abcdef', role, at: '2026-11-13T09:30:00Z', digest: 'a'.repeat(64), sig: 'x' });
const signedSample = () => {
  const d = sample();
  const e = d.projects[0].experiments[0];
  e.signatures = [{ ...signature('Zhou', 'author'), tsa: { state: 'done', time: '2026-11-13T09:31:00Z' } },
    { ...signature('Li', 'witness'), tsa: { state: 'pending' } }];
  e.addenda = [{ id: 'ad1', at: ts, by: { name: 'Zhou' }, text: 'later', signatures: [signature('Zhou', 'author')] },
    { id: 'ad2', at: ts, by: { name: 'Zhou' }, text: 'later still', signatures: [] }];
  return d;
};

describe('in English no Chinese is left', () => {
  test('in the page\'s own markup', () => {
    const body = INDEX_HTML.slice(INDEX_HTML.indexOf('<body'), INDEX_HTML.lastIndexOf('</body>'));
    assert.deepEqual(left(parseHTML(body)), []);
  });

  test('in every view: the rail, each tab, each kind of file, and the empty ones', () => {
    const d = sample();
    const views = {
      rail: sidebarHTML(d, ''),
      'rail, no match': sidebarHTML(d, 'zzz'),
      experiments: viewHTML(d, { tab: 'exp', cat: 'all', q: '' }),
      record: viewHTML(d, { tab: 'record', cat: 'all', q: '' }),
      ...Object.fromEntries(CATS.map((c) => [`data, ${c.key}`, viewHTML(d, { tab: 'data', cat: c.key, q: '' })])),
      'data, no match': viewHTML(d, { tab: 'data', cat: 'all', q: 'zzz' }),
      'a project without experiments': viewHTML(doc([project('Empty', 'E-1')]), { tab: 'exp', cat: 'all', q: '' }),
      'a record without experiments': viewHTML(doc([project('Empty', 'E-1')]), { tab: 'record', cat: 'all', q: '' }),
      'no project': viewHTML(doc([]), { tab: 'exp', cat: 'all', q: '' }),
      'signed, witnessed, with addenda': viewHTML(signedSample(), { tab: 'exp', cat: 'all', q: '' }),
    };
    for (const [name, html] of Object.entries(views)) assert.deepEqual(left(parseHTML(html)), [], name);
  });
});

// The dialog frame of the page's markup, with the parts a dialog's own code
// looks for inside it standing in (mini_dom keeps markup as text).
const REGIONS = ['toastWrap', 'storageLine', 'btnNewProject', 'recordLine', 'btnHistory', 'modalRoot', 'modalTitle', 'modalBody', 'modalFoot'];
function dialogPage(answers = {}) {
  const dom = installDom(REGIONS);
  installLocalStorage();
  dom.byId('modalRoot').hidden = true;
  for (const id of ['modalBody', 'modalFoot', 'modalRoot']) {
    const parts = {};
    dom.byId(id).querySelector = (sel) => (parts[sel] ||= new El());
  }
  dom.win.pellumHost = {
    invoke: (command, args) => Promise.resolve(typeof answers[command] === 'function' ? answers[command](args) : answers[command] ?? null),
  };
  return dom;
}

// What a dialog shows once `open` has opened it: its title, then its body and buttons.
async function shownBy(name, open, answers) {
  const dom = dialogPage(answers);
  model.setState(sample());
  model.setArchiveRoot('/lab/data');
  await open();
  for (let i = 0; i < 50 && dom.byId('modalRoot').hidden; i += 1) await new Promise((r) => setTimeout(r, 1));
  assert.equal(dom.byId('modalRoot').hidden, false, `${name} opened`);
  const shown = {
    title: dom.byId('modalTitle').textContent,
    shapes: [['h2', {}, dom.byId('modalTitle').textContent], ...parseHTML(dom.byId('modalBody').innerHTML), ...parseHTML(dom.byId('modalFoot').innerHTML)],
  };
  closeModal();
  return shown;
}

test('in every dialog: each has a title, and nothing of it is left Chinese', async () => {
  const d = () => model.state.projects[0];
  const first = () => d().experiments[0];
  const dialogs = {
    'new project': () => openProjectModal(),
    'new experiment': () => openExpModal(),
    'record editor': () => openExpEditor(first().id),
    versions: () => openVersions(first().id),
    'export choices': () => openExportModal(),
    'field table choices': () => openFieldTableChoice(),
    templates: () => openTemplateList(),
    'a built-in template': () => openTemplateEditor('qpcr'),
    'a lab template': () => openTemplateEditor('tpl_1'),
    'a new template': () => openTemplateEditor(null),
    'a new experiment of a lab template': () => openExpModal('tpl_1'),
    'the record editor of a lab template\'s experiment': () => openExpEditor(d().experiments.at(-1).id),
    // Not awaited: the import waits for the answer to its question.
    'a template code clash': () => { importTemplates({ create: () => ({}), replace: () => ({}), commit: () => {} }); },
    'delete project': () => deleteProject(),
    'delete experiment': () => deleteExperiment(first().id),
    'restore from history': () => openHistory(),
    'verify archive': () => verifyArchive(),
    ...Object.fromEntries(kinds.map((cat, k) => [`preview of a ${cat} file`, () => previewFile(first().files[k].id)])),
    'restore the sample': () => restoreSample(),
    'search everything': () => openSearch(),
    // Not awaited: the import waits for the answer to its question.
    'an import of 1 GiB and more': () => { importEln(); },
    // Last: it marks the crate as one the first project came from.
    'importing a crate again': () => {
      d().elnSource = { crate: 'urn:big', dataset: './' };
      answers.eln_open.metadata['@graph'][1].identifier = 'urn:big';
      importEln();
    },
  };
  const root = '/lab/data/TR-1/WB/20261113';
  const GiB = 1024 ** 3;
  const answers = {
    pick_files: ['/t/templates.json'],
    read_text: templatesFileText([{ ...labTemplate, name: 'Plate assay 2' }]),
    eln_open: {
      path: '/t/big.eln',
      metadata: elnCrate('Big', [{ id: 'a/', name: 'A', text: 'a', files: [{ name: 'x.raw' }] }]),
      files: [{ entry: 'a/x.raw', size: 2 * GiB }],
    },
    workspace_history: [
      { name: 'workspace-20261113-140509-123Z.json', kept: true, conflict: false, readable: true, savedAt: ts, counts: { projects: 1, files: 2 } },
      { name: 'conflict-w-me-20261113-150509-123Z.json', kept: false, conflict: true, readable: false, writer: 'w-me', host: 'bench-1', savedAt: ts },
    ],
    verify_archive: {
      files: STATES.map(([state], k) => ({ path: `${root}/TR-1_WB_20261113_0${k + 1}.png`, state })),
      unrecorded: [`${root}/stray.png`],
      leftovers: [{ path: '/lab/data/.pellum-part-x1', size: 3000, in_use: false }, { path: '/lab/data/.pellum-import-1', size: 1, in_use: true }],
    },
  };
  T.on = true;
  for (const [name, open] of Object.entries(dialogs)) {
    const { title, shapes } = await shownBy(name, open, answers);
    assert.notEqual(title.trim(), '', `${name} has a title`);
    assert.deepEqual(left(shapes), [], name);
  }
});

test('in the search of everything: a hit of every kind, the counts, the data tab\'s empty texts', () => {
  const d = sample();
  model.setState(d);
  const p = d.projects[0];
  const e = p.experiments[0];
  const at = { project: p.id, exp: e.id, snippet: 'a \u0002match\u0003' };
  const hits = [
    { ...at, key: 'p', kind: 'project', exp: '' },
    { ...at, key: 'e', kind: 'experiment' },
    { ...at, key: 'f', kind: 'field', label: e.fields[0][0] },
    { ...at, key: 'b', kind: 'body' },
    { ...at, key: 'n', kind: 'notes' },
    { ...at, key: 'v', kind: 'version', version: 1 },
    { ...at, key: 'fn', kind: 'file', file: e.files[0].id },
    { ...at, key: 'c', kind: 'content', file: e.files[0].id },
  ];
  const html = resultsHTML(groupHits(hits, d), d);
  assert.equal(html.split('<mark>match</mark>').length - 1, hits.length);
  const shapes = parseHTML(html);
  const texts = [countText(0, 0, 'zzz'), countText(1, 1, 'x'), countText(300, 200, 'x'), countText(1000, 200, 'x', true)].map((t) => ['p', {}, t]);
  const empties = [dataEmptyHTML(0, ''), dataEmptyHTML(3, ''), dataEmptyHTML(3, 'zzz')].flatMap((h) => parseHTML(h));
  assert.deepEqual(left([...shapes, ...texts, ...empties]), []);
});

test('in the signing dialogs, the locked editor and the signatures\' report', async () => {
  const signed = () => model.state.projects[0].experiments[0];
  const identity = { keyId: '0123456789abcdef', name: 'Zhou', installation: 'w-1', algorithm: 'Ed25519', publicKey: 'x' };
  const results = [{ project: 'TR-1', experiment: 'e', index: 0, state: 'valid' }];
  const cases = [
    ['first signature', () => openSignDialog(model.state.projects[0].experiments[1].id), { signing_identity: null }],
    ['signature with a key', () => openSignDialog(model.state.projects[0].experiments[1].id), { signing_identity: identity }],
    ['witness', () => openSignDialog(signed().id), { signing_identity: { ...identity, keyId: 'fedcba9876543210' } }],
    ['addendum signature', () => openSignDialog(signed().id, 'ad2'), { signing_identity: identity }],
    ['addendum', () => openAddendum(signed().id), {}],
    ['timestamp authority', () => openTimestampSettings(), {}],
    ['locked record editor', () => openExpEditor(signed().id), {}],
    ['verify, signatures intact', () => verifyArchive(), { verify_archive: { files: [] }, verify_signatures: results }],
    ['verify, signatures broken', () => verifyArchive(), {
      verify_archive: { files: [] },
      verify_signatures: ['changed', 'badSignature', 'unknownKey', 'malformed'].map((state, index) => (
        { project: 'TR-1', experiment: index ? signed().id : `${signed().id}/ad1`, index, state, changed: ['body', 'file:a.png'] }))
        .concat([{ project: 'TR-1', experiment: signed().id, index: 4, state: 'valid', timestamp: 'invalid' }]),
    }],
  ];
  T.on = true;
  for (const [name, open, answers] of cases) {
    const dom = dialogPage(answers);
    model.setState(signedSample());
    model.setArchiveRoot('/lab/data');
    await open();
    for (let i = 0; i < 50 && dom.byId('modalRoot').hidden; i += 1) await new Promise((r) => setTimeout(r, 1));
    assert.equal(dom.byId('modalRoot').hidden, false, `${name} opened`);
    const shapes = [['h2', {}, dom.byId('modalTitle').textContent], ...parseHTML(dom.byId('modalBody').innerHTML), ...parseHTML(dom.byId('modalFoot').innerHTML)];
    closeModal();
    assert.notEqual(dom.byId('modalTitle').textContent.trim(), '', `${name} has a title`);
    assert.deepEqual(left(shapes), [], name);
  }
});

test('in the top bar, with a project and without', () => {
  for (const d of [sample(), doc([])]) {
    const dom = installDom(['topbarLeft', 'topbarRight', 'btnDelProject']);
    model.setState(d);
    renderTopbar();
    const shapes = ['topbarLeft', 'topbarRight'].flatMap((id) => parseHTML(dom.byId(id).innerHTML));
    assert.deepEqual(left(shapes), [], `${d.projects.length} projects`);
  }
});

// The update dialog and its pill as the host's events move them on, and what
// the updater tells in notices.
test('in every step of an update', async () => {
  const texts = [];
  const host = { on: true, invoke: () => Promise.resolve(null) };
  const u = createUpdater({
    host,
    notify: (message) => texts.push(message),
    paint: (v) => texts.push(v.title, v.sub, v.label, v.hint, v.goLabel, v.pill.text, v.pill.tip),
    later: () => {},
  });
  const steps = [
    { state: 'checking', manual: true },
    { state: 'none', version: '0.1.19', manual: true },
    { state: 'available', version: '9.9.9', current: '0.1.19', manual: true },
    { state: 'downloading', received: 0, total: 200 },
    { state: 'progress', received: 50, total: 200 },
    { state: 'ready', received: 200, total: 200 },
    { state: 'installing' },
    { state: 'handed-over', via: 'installer' },
    { state: 'error', message: '', manual: true },
  ];
  for (const step of steps) {
    u.onUpdateEvent(step);
    if (step.state === 'available') u.updGo();
    await new Promise((r) => setImmediate(r));
  }
  const shown = [...new Set(texts.filter((t) => typeof t === 'string' && t))];
  assert.ok(shown.length > 5, JSON.stringify(shown));
  assert.deepEqual(left(shown.map((t) => ['p', {}, t])), []);
});
