import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { createExperiment, saveRecord, experimentFieldsCheck } from '../../../web/app/src/editor/edits.js';
import { createTemplate, editTemplate, removeTemplate, duplicateInput } from '../../../web/app/src/editor/template_edits.js';
import { setState, state } from '../../../web/app/src/model/model.js';
import { fieldDefsOf, templateOf } from '../../../web/app/src/model/templates.js';
import { versionStates } from '../../../web/app/src/model/versions.js';
import { openExpEditor } from '../../../web/app/src/editor/forms.js';
import { installDom, installLocalStorage, El } from '../support/mini_dom.mjs';
import { doc, project, exp } from '../support/workspace.mjs';

const assay = () => ({
  name: '板测定',
  code: 'PLT',
  cat: '细胞',
  body: '步骤：\n1. ',
  fields: [
    { label: '样品', kind: 'text', required: true },
    { label: '体积', kind: 'number', unit: 'µL', min: 0, required: true },
  ],
});

describe('lab templates and the experiments made from them', () => {
  beforeEach(() => setState(doc([project('P', 'P-1')])));

  test('an experiment keeps the fields it was made with; a later change of the template leaves it as it was', () => {
    const { template } = createTemplate(assay(), 1000);
    const p = state.projects[0];
    const old = createExperiment(p, template.id, { title: 'run 1', date: '2026-11-13', fields: ['s1', '20'] });
    assert.equal(old.code, 'PLT');
    assert.equal(old.body, '步骤：\n1. ');
    assert.deepEqual(old.fields, [['样品', 's1'], ['体积', '20']]);
    assert.deepEqual(old.tpl.rev, 0);

    // The template changes: a field renamed, one added as required, the range narrowed.
    const changed = editTemplate(template, {
      ...assay(),
      fields: [
        { label: 'Sample', kind: 'text', required: true },
        { label: '体积', kind: 'number', unit: 'mL', max: 5, required: true },
        { label: '板型', kind: 'choice', options: ['96', '384'], required: true },
      ],
    }, 2000);
    assert.equal(changed.changed, true);
    assert.equal(template.versions.length, 1);
    assert.deepEqual(versionStates(template)[0].fields.map((f) => f.label), ['样品', '体积']);

    // The old experiment shows, checks and saves by the fields it was made with.
    assert.deepEqual(fieldDefsOf(old, state).map((d) => [d.label, d.unit]), [['样品', undefined], ['体积', 'µL']]);
    const saved = saveRecord(old, { title: 'run 1', date: '2026-11-13', body: 'x', notes: '', fields: ['s1', '30'] });
    assert.equal(saved.changed, true);
    assert.deepEqual(old.fields, [['样品', 's1'], ['体积', '30']]);
    // A new one takes the template as it is now.
    const fresh = createExperiment(p, template.id, { title: 'run 2', date: '2026-11-14', fields: ['s2', '4', '96'] });
    assert.deepEqual(fresh.fields, [['Sample', 's2'], ['体积', '4'], ['板型', '96']]);
    assert.equal(fresh.tpl.rev, 1);
    assert.equal(createExperiment(p, template.id, { title: 'run 3', fields: ['s3', '30', '96'] }), null, '30 is over the new maximum');
  });

  test('the editor of an old experiment draws its own fields, not the template\'s new ones', () => {
    const { template } = createTemplate(assay(), 1000);
    const old = createExperiment(state.projects[0], template.id, { title: 'run 1', date: '2026-11-13', fields: ['s1', '20'] });
    editTemplate(template, { ...assay(), fields: [{ label: 'Renamed', kind: 'date' }] }, 2000);
    const dom = installDom(['modalRoot', 'modalTitle', 'modalBody', 'modalFoot', 'toastWrap']);
    installLocalStorage();
    for (const id of ['modalBody', 'modalFoot']) dom.byId(id).querySelector = () => new El();
    openExpEditor(old.id);
    const html = dom.byId('modalBody').innerHTML;
    assert.match(html, /样品/);
    assert.match(html, /value="20"/);
    assert.match(html, /<span class="unit"[^>]*>µL</);
    assert.doesNotMatch(html, /Renamed/);
  });

  test('a save that leaves a required field empty or a number as text is refused, with the fields named', () => {
    const { template } = createTemplate(assay(), 1000);
    const p = state.projects[0];
    const check = experimentFieldsCheck(template.id, ['', 'abc']);
    assert.deepEqual([check.missing, check.problems.map((x) => x.text)], [['样品'], ['「体积」须是数值']]);
    assert.equal(createExperiment(p, template.id, { title: 't', fields: ['', ''] }), null);
    assert.equal(p.experiments.length, 0);
    const e = createExperiment(p, template.id, { title: 't', fields: ['s', '1'] });
    const before = JSON.stringify(e);
    const r = saveRecord(e, { title: 't', date: e.date, body: 'new', notes: '', fields: ['', '1'] });
    assert.equal(r.changed, false);
    assert.deepEqual(r.check.missing, ['样品']);
    assert.equal(JSON.stringify(e), before, 'nothing stored');
  });

  test('built-in experiments save as before: free text, nothing required', () => {
    const p = state.projects[0];
    const e = createExperiment(p, 'qpcr', { title: 'q', date: '2026-01-01', fields: ['', 'abc', ''] });
    assert.equal('tpl' in e, false);
    assert.equal('body' in e, false);
    assert.deepEqual(e.fields, [['样品', ''], ['引物', 'abc'], ['退火温度', '']]);
    const old = exp('earlier', '2025-01-01', { typeKey: 'wb', fields: [['样品数', '6'], ['抗体', 'actin'], ['曝光时间', '']] });
    p.experiments.push(old);
    assert.equal(saveRecord(old, { title: 'earlier', date: '2025-01-01', body: '', notes: '', fields: ['6', 'actin', ''] }).changed, false);
  });

  test('codes: unique, fixed once used; only an unused template can be removed; a copy takes a free code', () => {
    const { template } = createTemplate(assay(), 1000);
    assert.equal(createTemplate({ ...assay(), code: 'plt' }).problem, '模板编号已被其他模板使用');
    assert.equal(editTemplate(template, { ...assay(), code: 'PLT2' }).changed, true);
    createExperiment(state.projects[0], template.id, { title: 't', fields: ['s', '1'] });
    assert.equal(editTemplate(template, { ...assay(), code: 'PLT3' }).problem, '已有实验用此模板，模板编号不能再改');
    assert.equal(removeTemplate(template.id), false);
    assert.equal(templateOf(template.id, state).code, 'PLT2');
    const copy = duplicateInput(templateOf('qpcr', state), ['qPCR', 'qPCR-2']);
    assert.equal(copy.code, 'qPCR-3');
    const { template: other } = createTemplate(copy);
    assert.deepEqual(other.fields.map((f) => f.label), ['样品', '引物', '退火温度']);
    assert.equal(removeTemplate(other.id), true);
    assert.deepEqual(state.audit.map((a) => a.action).filter((a) => a.includes('模板')), ['新建模板', '编辑模板', '新建模板', '删除模板']);
  });
});
