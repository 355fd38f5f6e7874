import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { readTemplatesFile, templatesFileText } from '../../../web/app/src/model/template_file.js';
import { importTemplates, saveFieldTable } from '../../../web/app/src/exchange/template_transfer.js';
import { createTemplate, editTemplate } from '../../../web/app/src/editor/template_edits.js';
import { createExperiment } from '../../../web/app/src/editor/edits.js';
import { setState, state } from '../../../web/app/src/model/model.js';
import { templateOf, labTemplates } from '../../../web/app/src/model/templates.js';
import { installPage } from '../support/page.mjs';
import { doc, project } from '../support/workspace.mjs';

const assay = (extra = {}) => ({
  name: '板测定', code: 'PLT', cat: '细胞', body: '步骤',
  fields: [
    { id: 'a', label: '样品', kind: 'text', required: true, default: '' },
    { id: 'b', label: '体积', kind: 'number', required: false, default: '10', unit: 'µL', min: 0, max: null },
    { id: 'c', label: '板型', kind: 'choice', required: false, default: '', options: ['96', '384'] },
    { id: 'd', label: '复测', kind: 'yesno', required: false, default: '' },
  ],
  ...extra,
});

const edits = { create: (t) => createTemplate(t), replace: (t, input) => editTemplate(t, input), commit: () => {} };

describe('template files', () => {
  test('a round trip gives the same templates, and what the file holds is all it holds', () => {
    const text = templatesFileText([{ id: 'tpl_1', ...assay(), versions: [{ id: 'v', ts: 1, rec: {} }], createdAt: 5 }]);
    const data = JSON.parse(text);
    assert.deepEqual(Object.keys(data), ['format', 'version', 'templates']);
    assert.deepEqual([data.format, data.version], ['pellum-templates', 1]);
    assert.deepEqual(Object.keys(data.templates[0]), ['name', 'code', 'cat', 'body', 'fields']);
    assert.deepEqual(readTemplatesFile(text), { templates: data.templates });
    assert.deepEqual(data.templates[0].fields, assay().fields.map(({ min, max, unit, options, ...f }) => ({
      ...f, ...(f.kind === 'number' ? { unit, min, max } : {}), ...(f.kind === 'choice' ? { options } : {}),
    })));
  });

  test('bad files are refused whole, saying why', () => {
    const good = JSON.parse(templatesFileText([assay()]));
    const withTemplate = (change) => {
      const d = structuredClone(good);
      change(d.templates[0], d);
      return JSON.stringify(d);
    };
    const cases = [
      ['{not json', '不是有效的 JSON 文件'],
      ['[]', '不是实验模板文件'],
      [JSON.stringify({ ...good, format: 'other' }), '不是实验模板文件'],
      [JSON.stringify({ ...good, version: 2 }), '不支持的模板文件版本：2'],
      [JSON.stringify({ ...good, templates: [] }), '文件中没有模板'],
      [withTemplate((t) => { t.extra = 1; }), '第 1 个模板：含有未知的项'],
      [withTemplate((t) => { t.code = 'a b'; }), '第 1 个模板：编号无效'],
      [withTemplate((t) => { t.code = 'nul'; }), '第 1 个模板：编号无效'],
      [withTemplate((t) => { t.name = ''; }), '第 1 个模板：缺少名称'],
      [withTemplate((t) => { t.fields = {}; }), '第 1 个模板：字段列表无效'],
      [withTemplate((t) => { t.fields[1].kind = 'money'; }), '第 1 个模板的第 2 个字段：类型无效'],
      [withTemplate((t) => { t.fields[1].min = '0'; }), '第 1 个模板的第 2 个字段：范围无效'],
      [withTemplate((t) => { t.fields[0].required = 'yes'; }), '第 1 个模板的第 1 个字段：必填项无效'],
      [withTemplate((t) => { t.fields[2].options = [1]; }), '第 1 个模板的第 3 个字段：选项无效'],
      [withTemplate((t) => { t.fields[3].label = '样品'; }), '第 1 个模板的第 4 个字段：名称重复'],
      [withTemplate((t, d) => { d.templates.push({ ...t, code: 'plt' }); }), '文件中的模板编号重复：plt'],
    ];
    for (const [text, error] of cases) assert.deepEqual(readTemplatesFile(text), { error }, error);
    // A code a built-in has is no fault of the file: the import asks.
    assert.ok(readTemplatesFile(withTemplate((t) => { t.code = 'qPCR'; })).templates);
  });
});

describe('taking templates in', () => {
  let page;
  beforeEach(() => {
    page = installPage();
    setState(doc([project('P', 'P-1')]));
  });

  const fileWith = (templates) => {
    page.host.answer = (command) => Promise.resolve(command === 'pick_files' ? ['/t/lab.json'] : templatesFileText(templates));
  };

  test('a clash of codes asks: rename, replace (the template keeps its id, old experiments their fields) or skip', async () => {
    const { template: mine } = createTemplate(assay({ fields: [{ label: 'Old', kind: 'text' }] }));
    const old = createExperiment(state.projects[0], mine.id, { title: 'old', fields: ['v'] });
    const asked = [];
    const answers = ['replace', 'rename', 'skip'];
    fileWith([assay(), assay({ name: 'qPCR 改', code: 'qpcr' }), assay({ name: 'Skip me', code: 'SKP' }), assay({ name: 'New', code: 'NEW' })]);
    createTemplate(assay({ name: 'Skip', code: 'skp' }));
    const n = await importTemplates(edits, { ask: (t, clash) => { asked.push([t.code, clash.builtin]); return answers.shift(); } });
    assert.equal(n, 3);
    assert.deepEqual(asked, [['PLT', false], ['qpcr', true], ['SKP', false]]);
    const codes = labTemplates(state).map((t) => t.code);
    assert.deepEqual(codes, ['PLT', 'skp', 'qpcr-2', 'NEW']);
    assert.deepEqual(templateOf(mine.id, state).fields.map((f) => f.label), ['样品', '体积', '板型', '复测']);
    assert.equal(mine.versions.length, 1);
    assert.deepEqual(old.fields, [['Old', 'v']]);
    assert.deepEqual(old.tpl.fields.map((f) => f.label), ['Old']);
    assert.deepEqual(page.texts(), ['info:已导入 3 个模板']);
  });

  test('a bad file changes nothing and says why', async () => {
    page.host.answer = (command) => Promise.resolve(command === 'pick_files' ? ['/t/x.json'] : '{"format":"pellum-templates","version":1,"templates":[{}]}');
    assert.equal(await importTemplates(edits), 0);
    assert.equal(labTemplates(state).length, 0);
    assert.deepEqual(page.texts(), ['warn:导入失败：第 1 个模板：缺少名称']);
  });

  test('field tables go to the host: CSV through export_file, a workbook through export_xlsx', async () => {
    const { template } = createTemplate(assay());
    createExperiment(state.projects[0], template.id, { title: 'a', fields: ['s', '12', '96', 'yes'] });
    page.host.answer = (command, args) => Promise.resolve(command === 'export_xlsx' ? `/out/${args.defaultName}` : command === 'export_file' ? '/out/t.csv' : null);
    await saveFieldTable(templateOf(template.id, state), 'csv');
    await saveFieldTable(templateOf(template.id, state), 'xlsx');
    assert.deepEqual(page.calls.map((c) => c.command), ['export_file', 'export_xlsx']);
    assert.equal(page.calls[0].args.ext, 'csv');
    assert.match(page.calls[0].args.content, /^\uFEFF课题编号,/);
    assert.match(page.calls[1].args.defaultName, /^PLT_字段表_\d{8}\.xlsx$/);
    assert.deepEqual(page.calls[1].args.sheets[0].rows, [['P-1', 'P', 'a', state.projects[0].experiments[0].date, 's', 12, '96', '是']]);
    assert.deepEqual(page.texts().slice(-2), ['info:已保存到 /out/t.csv', `info:已保存到 /out/${page.calls[1].args.defaultName}`]);
    // A failure of the host is told as it is.
    page.host.answer = (command) => (command === 'export_xlsx' ? Promise.reject(new Error('写入 Excel 失败：磁盘已满')) : Promise.resolve(null));
    await saveFieldTable(templateOf(template.id, state), 'xlsx');
    assert.equal(page.texts().at(-1), 'warn:导出失败：写入 Excel 失败：磁盘已满');
  });
});

describe('fields in .eln', () => {
  test('a lab template\'s field travels as a PropertyValue with its propertyID and unitText; a built-in\'s as before', async () => {
    const { buildCrate, readCrate } = await import('../../../web/app/src/exchange/eln.js');
    setState(doc([project('P', 'P-1')]));
    const { template } = createTemplate(assay());
    const p = state.projects[0];
    createExperiment(p, template.id, { title: 'lab', date: '2026-11-13', fields: ['s', '12', '96', 'yes'] });
    createExperiment(p, 'qpcr', { title: 'built-in', date: '2026-11-13', fields: ['RNA', '', '60'] });
    const graph = buildCrate([p], { now: 0 }).crate['@graph'];
    const values = graph.filter((n) => n['@type'] === 'PropertyValue').map(({ '@id': _, '@type': __, ...rest }) => rest);
    assert.deepEqual(values, [
      { name: '样品', value: 's', propertyID: 'PLT:a' },
      { name: '体积', value: '12', propertyID: 'PLT:b', unitText: 'µL' },
      { name: '板型', value: '96', propertyID: 'PLT:c' },
      { name: '复测', value: 'yes', propertyID: 'PLT:d' },
      { name: '样品', value: 'RNA' },
      { name: '引物', value: '' },
      { name: '退火温度', value: '60' },
    ]);
    // What an import reads of them: the pairs, as before (an experiment without
    // a record text or files is not taken in).
    const entries = graph.filter((n) => n['@type'] === 'File').map((n) => ({ entry: n['@id'], size: 0 }));
    const plan = readCrate({ '@context': 'https://w3id.org/ro/crate/1.1/context', '@graph': graph }, entries);
    const fields = plan.projects?.[0]?.experiments.map((e) => e.exp.fields) ?? [];
    assert.deepEqual(fields, [[['样品', 's'], ['体积', '12'], ['板型', '96'], ['复测', 'yes']]]);
  });

  test('an import is made from the lab template its fields name, or brings that template along', async () => {
    const { buildCrate, readCrate } = await import('../../../web/app/src/exchange/eln.js');
    const { fitToTemplates } = await import('../../../web/app/src/exchange/eln_templates.js');
    setState(doc([project('P', 'P-1')]));
    const { template } = createTemplate(assay());
    const p = state.projects[0];
    createExperiment(p, template.id, { title: 'lab', date: '2026-11-13', fields: ['s', '12', '96', 'yes'], notes: 'n' });
    const graph = buildCrate([p], { now: 0 }).crate['@graph'];
    const read = () => readCrate({ '@context': 'https://w3id.org/ro/crate/1.1/context', '@graph': graph }, []).projects[0].experiments.map((e) => e.exp);

    // Here: the same template, its fields in place.
    const [here] = read();
    assert.deepEqual(fitToTemplates([here], state), []);
    assert.equal(here.typeKey, template.id);
    assert.deepEqual(here.fields, [['样品', 's'], ['体积', '12'], ['板型', '96'], ['复测', 'yes']]);
    assert.deepEqual(here.tpl, { id: template.id, rev: 0, fields: template.fields });

    // In a workspace without it: the template comes along, with its units.
    setState(doc([project('Q', 'Q-1')]));
    const [there] = read();
    const [made] = fitToTemplates([there], state);
    assert.deepEqual(labTemplates(state), [made]);
    assert.equal(made.code, 'PLT');
    assert.deepEqual(made.fields.map((f) => [f.id, f.label, f.kind, f.unit]),
      [['a', '样品', 'text', ''], ['b', '体积', 'number', 'µL'], ['c', '板型', 'number', ''], ['d', '复测', 'text', '']]);
    assert.equal(there.typeKey, made.id);
    assert.deepEqual(there.fields, [['样品', 's'], ['体积', '12'], ['板型', '96'], ['复测', 'yes']]);
    assert.equal(templateOf(made.id, state).fields.find((f) => f.label === '体积').unit, 'µL');
  });
});
