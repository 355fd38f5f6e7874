import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  checkValue, checkValues, valuesMessages, templateCodeProblem, templateProblem, templateOf, fieldDefsOf, allTemplates, shownValue,
} from '../../../web/app/src/model/templates.js';
import { TEMPLATES, tplOf } from '../../../web/app/src/model/archive.js';
import { migrate, setAsideUnreadable } from '../../../web/app/src/model/model.js';
import { doc, project, exp } from '../support/workspace.mjs';

const def = (kind, extra = {}) => ({ label: 'F', kind, required: false, default: '', ...extra });

describe('field values by kind', () => {
  test('each kind takes what it should and refuses the rest, naming the field', () => {
    const cases = [
      // [kind, extra, typed, stored or null for refused, message part]
      ['text', {}, '  a b ', 'a b'],
      ['longtext', {}, '\n line 1\n\n line 2 \n', 'line 1\n\n line 2'],
      ['number', {}, '60', '60'],
      ['number', {}, ' -1.5e3 ', '-1.5e3'],
      ['number', {}, '.5', '.5'],
      ['number', {}, 'abc', null, '「F」须是数值'],
      ['number', {}, '1,5', null, '「F」须是数值'],
      ['number', {}, '12abc', null, '「F」须是数值'],
      ['number', {}, 'Infinity', null, '「F」须是数值'],
      ['number', { min: 0, max: 100 }, '100', '100'],
      ['number', { min: 0, max: 100 }, '-0.1', null, '「F」不能小于 0'],
      ['number', { min: 0, max: 100 }, '100.5', null, '「F」不能大于 100'],
      ['date', {}, '2026-11-13', '2026-11-13'],
      ['date', {}, '2026-02-30', null, '「F」不是有效的日期'],
      ['date', {}, '13/11/2026', null, '「F」不是有效的日期'],
      ['choice', { options: ['96', '384'] }, '384', '384'],
      ['choice', { options: ['96', '384'] }, '48', null, '「F」须是列表中的一项'],
      ['yesno', {}, 'yes', 'yes'],
      ['yesno', {}, 'no', 'no'],
      ['yesno', {}, 'maybe', null, '「F」须是“是”或“否”'],
      ...['text', 'longtext', 'number', 'date', 'choice', 'yesno'].map((k) => [k, { options: ['x'] }, '   ', '']),
    ];
    for (const [kind, extra, typed, stored, message] of cases) {
      const r = checkValue(def(kind, extra), typed);
      const name = `${kind} ${JSON.stringify(typed)}`;
      if (stored === null) assert.equal(r.problem, message, name);
      else assert.deepEqual(r, { value: stored }, name);
    }
  });

  test('a required field left empty is named; the values stay strings in [label, value] pairs', () => {
    const defs = [
      { label: '样品', kind: 'text', required: true },
      { label: '体积', kind: 'number', unit: 'µL', required: true },
      { label: '备注', kind: 'text', required: false },
      { label: '温度', kind: 'number', required: false },
    ];
    const check = checkValues(defs, ['', ' ', 'x', 'abc']);
    assert.equal(check.ok, false);
    assert.deepEqual(check.missing, ['样品', '体积']);
    assert.deepEqual(check.problems.map((p) => [p.index, p.text]), [[3, '「温度」须是数值']]);
    assert.deepEqual(valuesMessages(check), ['「温度」须是数值', '请填写必填字段：样品、体积']);
    const good = checkValues(defs, ['s1', '12.5', '', '']);
    assert.equal(good.ok, true);
    assert.deepEqual(good.pairs, [['样品', 's1'], ['体积', '12.5'], ['备注', ''], ['温度', '']]);
  });
});

describe('template codes', () => {
  test('one folder-safe word, unique among templates whatever the case', () => {
    const d = doc([], { templates: [{ id: 'tpl_a', name: 'A', code: 'Assay', fields: [] }] });
    const cases = [
      ['PCR2', ''],
      ['细胞-7', ''],
      ['', '请填写模板编号'],
      ['two words', 'x'],
      ['a_b', 'x'],
      ['a/b', 'x'],
      ['..', 'x'],
      ['-x', 'x'],
      ['x'.repeat(25), 'x'],
      ['CON', '模板编号不能用作文件夹名'],
      ['lpt1', '模板编号不能用作文件夹名'],
      ['qpcr', '模板编号已被其他模板使用'],
      ['wb', '模板编号已被其他模板使用'],
      ['ASSAY', '模板编号已被其他模板使用'],
    ];
    for (const [code, want] of cases) {
      const got = templateCodeProblem(code, d);
      if (want === 'x') assert.match(got, /^模板编号须是一个词/, code);
      else assert.equal(got, want, code);
    }
    // Its own code is its own.
    assert.equal(templateCodeProblem('assay', d, d.templates[0]), '');
  });

  test('a template with a nameless or repeated field, a choice without options, a bad range or default is refused', () => {
    const base = { name: 'N', code: 'N1' };
    const cases = [
      [{ fields: [def('text', { label: '' })] }, '每个字段都要有名称'],
      [{ fields: [def('text'), def('number')] }, '字段名称重复：F'],
      [{ fields: [def('choice', { options: [' '] })] }, '「F」须列出至少一个选项'],
      [{ fields: [def('number', { min: 5, max: 1 })] }, '「F」的最小值大于最大值'],
      [{ fields: [def('number', { default: 'abc' })] }, '默认值：「F」须是数值'],
      [{ name: ' ', fields: [] }, '请填写模板名称'],
      [{ fields: [def('number', { min: 1, max: 5, default: '3' })] }, ''],
    ];
    for (const [input, want] of cases) assert.equal(templateProblem({ ...base, ...input }, doc([])), want, JSON.stringify(input));
  });
});

describe('the built-ins and what existing experiments read', () => {
  test('the twelve built-ins are as they were, and every experiment of one reads its text fields', () => {
    assert.deepEqual(TEMPLATES.map((t) => [t.key, t.code, t.fields.length]), [
      ['qpcr', 'qPCR', 3], ['wb', 'WB', 3], ['cell', 'CELL', 3], ['trf', 'TRF', 3], ['if', 'IF', 3], ['flow', 'FCM', 3],
      ['elisa', 'ELISA', 2], ['animal', 'ANM', 3], ['seq', 'SEQ', 3], ['img', 'IMG', 3], ['clone', 'CLN', 2], ['other', 'EXP', 0],
    ]);
    const d = doc([project('P', 'P-1', [exp('old', '2026-01-01', { typeKey: 'qpcr', fields: [['样品', 'a'], ['引物', 'b'], ['退火温度', '60']] })])]);
    for (const t of TEMPLATES) {
      const defs = fieldDefsOf({ typeKey: t.key }, d);
      assert.deepEqual(defs.map((x) => [x.label, x.kind, x.required]), t.fields.map((f) => [f, 'text', false]), t.key);
    }
    assert.equal(templateOf('nope', d).code, 'EXP');
    assert.deepEqual(allTemplates(d).slice(0, 12).map((t) => t.code), TEMPLATES.map((t) => t.code));
  });

  test('a lab template names its code for archive names; an unknown key is still "other"', () => {
    const d = doc([], { templates: [{ id: 'tpl_x', name: 'Plate', code: 'PLT', fields: [{ label: 'Vol', kind: 'number' }] }] });
    assert.equal(tplOf('tpl_x', d).code, 'PLT');
    assert.deepEqual(tplOf('tpl_x', d).fields, ['Vol']);
    assert.equal(tplOf('tpl_gone', d).code, 'EXP');
    assert.equal(tplOf('wb', d).code, 'WB');
  });

  test('the views show a number with its unit and a yes/no in words; a built-in\'s value as it is', async () => {
    const { expCardHTML } = await import('../../../web/app/src/views/views.js');
    const fields = [{ label: '体积', kind: 'number', unit: 'µL' }, { label: '复测', kind: 'yesno' }];
    const e = exp('lab', '2026-01-01', { typeKey: 'tpl_1', tpl: { id: 'tpl_1', rev: 0, fields }, fields: [['体积', '12'], ['复测', 'no']] });
    assert.deepEqual(e.fields.map(([l, v]) => shownValue(e, l, v)), ['12 µL', '否']);
    const old = exp('wb', '2026-01-01', { typeKey: 'wb', fields: [['样品数', 'no']] });
    assert.equal(shownValue(old, '样品数', 'no'), 'no');
    const html = expCardHTML(project('P', 'P-1', [e]), e, false, () => '');
    assert.match(html, /<b>体积<\/b><span data-noi18n>12 µL<\/span>/);
  });

  test('the document keeps its templates through migrate, and takes out what no reader can use', () => {
    const d = { projects: [], templates: [{ id: 'tpl_1', name: 'A', code: 'A', fields: [{ label: 'x', kind: 'text' }, 'bad'], versions: 'no' }, 7] };
    assert.equal(setAsideUnreadable(d), 3);
    migrate(d);
    assert.deepEqual(d.templates, [{ id: 'tpl_1', name: 'A', code: 'A', fields: [{ label: 'x', kind: 'text' }], versions: [] }]);
    const none = migrate({ projects: [] });
    assert.equal('templates' in none, false);
  });
});
