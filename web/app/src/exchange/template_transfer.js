// A template's field table saved as CSV or as an .xlsx workbook, and lab
// templates saved to a template file and taken in from one. The tables and
// the file's format are model/field_table.js and model/template_file.js; this
// module asks the host where, writes, and tells the user.

import { compactDate, todayISO } from '../model/archive.js';
import { state } from '../model/model.js';
import { allTemplates, freeCode } from '../model/templates.js';
import { fieldTableCSV, fieldTableSheets } from '../model/field_table.js';
import { clashOf, readTemplatesFile, templatesFileText } from '../model/template_file.js';
import { chooseBox, toast } from '../ui/dialogs.js';
import { T } from '../platform/host.js';
import { L } from '../platform/lang.js';
import { failureText } from '../platform/failure.js';

const stamp = () => compactDate(todayISO());

function saved(path) {
  if (typeof path === 'string' && path) toast(`已保存到 ${path}`);
}

const failed = (err) => toast(`导出失败：${failureText(err)}`, 'warn');

// Resolves once the file is written (or the dialog cancelled) and told.
export async function saveFieldTable(template, kind, doc = state) {
  const name = `${template.code}_${L('字段表_')}${stamp()}`;
  try {
    if (kind === 'csv') {
      saved(await T.invoke('export_file', {
        content: fieldTableCSV(template, doc, L), defaultName: `${name}.csv`, filterName: L('CSV 表格'), ext: 'csv',
      }));
      return;
    }
    const path = await T.invoke('export_xlsx', { defaultName: `${name}.xlsx`, filterName: L('Excel 工作簿'), sheets: fieldTableSheets(template, doc, L) });
    if (path) saved(path);
  } catch (err) {
    failed(err);
  }
}

export async function exportTemplates(templates) {
  if (!templates.length) return;
  const one = templates.length === 1;
  try {
    saved(await T.invoke('export_file', {
      content: templatesFileText(templates),
      defaultName: one ? `${templates[0].code}_${L('模板')}.json` : `${L('实验模板_')}${stamp()}.json`,
      filterName: L('模板文件'),
      ext: 'json',
    }));
  } catch (err) {
    failed(err);
  }
}

// What a template of the file whose code is taken becomes: 'rename',
// 'replace' or 'skip'.
function askClash(t, clash) {
  const choices = [{ key: 'rename', label: '改名导入', primary: true }];
  if (!clash.builtin) choices.push({ key: 'replace', label: '替换现有模板' });
  choices.push({ key: 'skip', label: '跳过' });
  return chooseBox('模板编号已存在', `模板「${t.name}」的编号 ${t.code} 已被「${clash.template.name}」使用。`, choices);
}

/**
 * Lets the user choose a template file and takes its templates in. `edits`:
 * { create(input) -> { template } | { problem }, replace(template, input) ->
 * { changed } | { problem }, commit() }, the editor's changes (a replaced
 * template keeps its id and versions, so experiments made from it keep what
 * they show). Answers how many were taken in.
 */
export async function importTemplates(edits, { ask = askClash, doc = state } = {}) {
  let text;
  try {
    const paths = await T.invoke('pick_files');
    const path = Array.isArray(paths) ? paths.find((p) => /\.json$/i.test(String(p))) || paths[0] : null;
    if (!path) return 0;
    text = await T.invoke('read_text', { path });
  } catch (err) {
    toast(`导入失败：${failureText(err)}`, 'warn');
    return 0;
  }
  const read = readTemplatesFile(text);
  if (read.error) {
    toast(`导入失败：${read.error}`, 'warn');
    return 0;
  }
  let taken = 0;
  const refused = [];
  for (const t of read.templates) {
    const clash = clashOf(doc, t);
    let result;
    if (!clash) result = edits.create(t);
    else {
      const choice = await ask(t, clash);
      if (choice === 'rename') result = edits.create({ ...t, code: freeCode(t.code, allTemplates(doc).map((x) => x.code)) });
      else if (choice === 'replace' && !clash.builtin) result = edits.replace(clash.template, { ...t, code: clash.template.code });
      else continue;
    }
    if (result.problem) refused.push(`${t.code}：${result.problem}`);
    else taken += 1;
  }
  if (taken) edits.commit();
  toast(`已导入 ${taken} 个模板`);
  if (refused.length) toast(`未导入：${refused.join('；')}`, 'warn');
  return taken;
}
