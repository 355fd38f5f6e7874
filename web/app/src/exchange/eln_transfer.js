// Export and import of .eln files: the page builds or reads the crate's
// metadata (eln.js), the host moves the bytes, and the page records what was
// imported with the usual order of change, audit, save, redraw and notice.

import { catOf, compactDate, dupKey, extOf, nextSeq, todayISO, tplOf } from '../model/archive.js';
import { askBox, chooseBox, closeModal, toast } from '../ui/dialogs.js';
import { trashedCodes } from '../model/trash.js';
import { fmtLargeSize } from '../ui/display.js';
import { buildCrate, readCrate } from './eln.js';
import { fitToTemplates } from './eln_templates.js';
import { T } from '../platform/host.js';
import { startJob } from '../ui/job_notice.js';
import { L } from '../platform/lang.js';
import { activeProject, archiveRoot, audit, state, ui, uid } from '../model/model.js';
import { getBlob, memBlobs, persist } from '../store/store.js';
import { journalFile, projectJournalLines } from '../store/audit_outbox.js';
import { render } from '../views/views.js';

const reason = (err) => (err instanceof Error ? err.message : String(err ?? ''));

function textBase64(value) {
  const bytes = new TextEncoder().encode(value);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// The journal's lines of the exported projects, oldest first; null when the host could not read them.
async function journalText(projects) {
  const lines = [];
  for (const p of projects) {
    const got = await projectJournalLines(p.id);
    if (got === null) return null;
    lines.push(...got);
  }
  const line = (l) => Number(/^\{"n":(\d+)/.exec(l)?.[1] || 0);
  lines.sort((a, b) => line(a) - line(b));
  return lines.length ? `${lines.join('\n')}\n` : '';
}

async function blobBase64(id) {
  const blob = memBlobs.get(id) || (await getBlob(id));
  if (!blob) return null;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/**
 * Exports the active project (scope "project") or every project ("all") into
 * one .eln file chosen through the save dialog. Resolves when the host has
 * answered and the notice is shown.
 */
export async function exportEln(scope = 'project') {
  const projects = scope === 'all' ? [...(state.projects || [])] : [activeProject()].filter(Boolean);
  if (!projects.length) {
    toast('还没有课题', 'warn');
    return;
  }
  closeModal();
  // Contents kept in the page (the sample's files) are looked up before the
  // crate is built, so that it lists exactly the files that go in.
  const inPage = new Set();
  for (const p of projects) {
    for (const e of p.experiments || []) {
      for (const f of e.files || []) if (!f.path && (await getBlob(f.id))) inPage.add(f.id);
    }
  }
  // Every project: the whole journal as it is, so its chain can be checked in the
  // crate; one project: that project's lines.
  const journal = scope === 'all' ? await journalFile() : await journalText(projects);
  if (journal === null) toast('审计记录读取失败，.eln 中没有审计记录', 'warn');
  const built = buildCrate(projects, {
    audit: scope === 'all' ? state.audit || [] : [],
    hasContent: (f) => inPage.has(f.id),
    journal: !!journal,
    license: state.elnLicense,
  });
  const { top, crate, files, skipped } = built;
  const sent = [];
  if (built.journal) {
    const { id, entry } = built.journal;
    sent.push(scope === 'all' ? { id, entry, path: journal } : { id, entry, data: textBase64(journal) });
  }
  for (const f of files) {
    if (f.path) {
      sent.push({ id: f.id, entry: f.entry, path: f.path });
      continue;
    }
    const data = await blobBase64(f.blobId);
    if (data != null) sent.push({ id: f.id, entry: f.entry, data });
  }
  const stamp = compactDate(todayISO());
  const defaultName = scope === 'all' ? `PellumLab_${stamp}.eln` : `${projects[0].code}_${stamp}.eln`;
  const job = startJob('正在导出 .eln…');
  try {
    const value = await T.invoke('eln_export', {
      defaultName, filterName: L('ELN 文件'), top, crate, files: sent, job: job.id,
    });
    if (value?.cancelled) toast('已取消导出');
    else if (value?.path) {
      toast(`已保存到 ${value.path}`);
      const missing = skipped.length + files.length + (built.journal ? 1 : 0) - sent.length;
      if (missing) toast(`${missing} 个文件没有内容，未写入 .eln`, 'warn');
    }
  } catch (err) {
    toast(`导出失败：${reason(err)}`, 'warn');
  } finally {
    job.end();
  }
}

// Host records of one experiment → FileRecords, duplicates marked project-wide
// by name and size or by content, as for files archived by a drop.
function fileRecords(records, seen, digests) {
  return records.map((r) => {
    const key = dupKey(r.orig_name, r.size);
    const sha256 = typeof r.sha256 === 'string' && r.sha256 ? r.sha256 : undefined;
    const dup = seen.has(key) || (!!sha256 && digests.has(sha256));
    seen.add(key);
    if (sha256) digests.add(sha256);
    const record = {
      id: uid('f'), name: r.name, origName: r.orig_name, size: r.size, cat: catOf(r.name), ext: extOf(r.name),
      addedAt: Date.now(), hash: key, dup, path: r.path,
    };
    if (sha256) record.sha256 = sha256;
    return record;
  });
}

// From this size of content on, an import says how much it will write and
// asks first: the disk holds the files twice while they are archived.
export const ASK_IMPORT_FROM = 1024 ** 3;

// What the planned experiments take out of the file: the sizes the host read
// from the archive's own directory.
export function importSize(experiments, entries) {
  const sizes = new Map((entries || []).map((e) => [e.entry, Number(e.size) || 0]));
  let bytes = 0;
  let count = 0;
  for (const e of experiments) {
    for (const f of e.files || []) {
      bytes += sizes.get(f.entry) || 0;
      count += 1;
    }
  }
  return { bytes, count };
}

// The project of the workspace a planned project was imported into before:
// the same crate and dataset kept on it, or every file it plans (one at
// least) already among that project's files by digest.
export function sameProject(planned, projects) {
  const source = planned.project.elnSource;
  const digests = planned.experiments.flatMap((e) => e.files).map((f) => f.sha256?.toLowerCase());
  for (const p of projects) {
    if (source?.crate && p.elnSource?.crate === source.crate && p.elnSource.dataset === source.dataset) return p;
  }
  if (!digests.length || digests.some((d) => !d)) return null;
  for (const p of projects) {
    const held = new Set((p.experiments || []).flatMap((e) => e.files || []).map((f) => f.sha256?.toLowerCase()).filter(Boolean));
    if (digests.every((d) => held.has(d))) return p;
  }
  return null;
}

// A planned project merged into `into`: each experiment goes into the one it
// came from before (same dataset, or same title and date) or is added; files
// the project already holds (same digest, or same name and size) are left
// out, and an experiment left with nothing new is dropped.
function mergePlan(planned, into) {
  const held = new Set();
  for (const e of into.experiments || []) {
    for (const f of e.files || []) {
      if (f.sha256) held.add(f.sha256.toLowerCase());
      held.add(dupKey(f.origName, f.size));
    }
  }
  const experiments = [];
  let skipped = 0;
  for (const e of planned.experiments) {
    const target = (into.experiments || []).find((x) => (e.exp.elnId && x.elnId === e.exp.elnId)
      || (x.title === e.exp.title && x.date === e.exp.date)) || null;
    const files = e.files.filter((f) => {
      const keys = [f.sha256?.toLowerCase(), f.size != null ? dupKey(f.name, f.size) : null].filter(Boolean);
      if (keys.some((k) => held.has(k))) return false;
      keys.forEach((k) => held.add(k));
      return true;
    });
    skipped += e.files.length - files.length;
    if (target && !files.length) continue;
    experiments.push({ ...e, files, target });
  }
  return { project: { ...planned.project, code: into.code }, experiments, into, skipped };
}

export function importQuestion({ bytes, count }) {
  return `将从 .eln 中导入 ${count} 个文件，共 ${fmtLargeSize(bytes)}。导入时磁盘上最多还需要同样大小的临时空间。确定导入吗？`;
}

/**
 * Lets the user choose an .eln file and imports every project in it. The host
 * refuses an unsafe archive as a whole; an experiment whose files fail their
 * check is left out with a notice; nothing else is half imported.
 */
export async function importEln({ ask = askBox, choose = chooseBox } = {}) {
  let opened;
  try {
    opened = await T.invoke('eln_open', { filterName: L('ELN 文件') });
  } catch (err) {
    toast(`导入失败：${reason(err)}`, 'warn');
    return 0;
  }
  if (!opened) return 0;
  const fileName = String(opened.path || '').split('/').pop().replace(/\.(eln|zip)$/i, '');
  const taken = [...(state.projects || []).map((p) => p.code), ...trashedCodes(state)];
  const plan = readCrate(opened.metadata, opened.files, { fileName, top: opened.top, taken });
  if (plan.error) {
    toast(`导入失败：${plan.error}`, 'warn');
    return 0;
  }
  const again = plan.projects.map((p) => sameProject(p, state.projects || []));
  let skippedFiles = 0;
  if (again.some(Boolean)) {
    const names = [...new Set(again.filter(Boolean).map((p) => `${p.code} ${p.name}`))].join('、');
    const choice = await choose('再次导入 .eln', `工作区中已有从这个文件导入的课题：${names}。合并到已有课题（已有的文件不再复制），还是保留两份？`, [
      { key: 'merge', label: '合并', primary: true }, { key: 'both', label: '保留两份' }, { key: 'cancel', label: '取消' },
    ]);
    if (choice !== 'merge' && choice !== 'both') {
      toast('已取消导入');
      return 0;
    }
    if (choice === 'merge') {
      plan.projects = plan.projects.map((p, i) => (again[i] ? mergePlan(p, again[i]) : p));
      skippedFiles = plan.projects.reduce((n, p) => n + (p.skipped || 0), 0);
    }
  }
  // Made from the lab's templates their fields name (a template the crate
  // brings along becomes one of this workspace's); decided before the copies,
  // whose archive names take the template's code.
  const madeTemplates = fitToTemplates(plan.projects.flatMap((p) => p.experiments.map((e) => e.exp)), state);
  const experiments = [];
  plan.projects.forEach((p, pi) => p.experiments.forEach((e, ei) => {
    const into = e.target;
    experiments.push({
      key: `${pi}/${ei}`,
      projectCode: p.project.code,
      tplCode: tplOf(into ? into.typeKey : e.exp.typeKey).code,
      date: compactDate(into ? into.date : e.exp.date),
      startSeq: into ? nextSeq(into) : 1,
      files: e.files,
    });
  }));
  if (!experiments.length && skippedFiles) {
    toast(`没有新的内容：${skippedFiles} 个文件已在课题中`);
    return 0;
  }
  if (!experiments.length) {
    toast('导入失败：文件中没有可导入的实验', 'warn');
    return 0;
  }
  const size = importSize(experiments, opened.files);
  if (size.bytes >= ASK_IMPORT_FROM && !(await ask('导入 .eln', importQuestion(size), '开始导入'))) {
    toast('已取消导入');
    return 0;
  }

  const job = startJob('正在导入 .eln…');
  let answer;
  try {
    answer = await T.invoke('eln_import', { path: opened.path, root: archiveRoot, experiments, job: job.id });
  } catch (err) {
    toast(`导入失败：${reason(err)}`, 'warn');
    return 0;
  } finally {
    job.end();
  }
  if (answer?.cancelled) {
    toast('已取消导入');
    return 0;
  }
  const results = new Map((answer?.experiments || []).map((r) => [r.key, r]));

  const added = [];
  const merged = [];
  const grown = [];  // experiments of merged projects that received files
  let expCount = 0;
  let fileCount = 0;
  plan.projects.forEach((p, pi) => {
    const seen = new Set();
    const digests = new Set();
    for (const e of p.into?.experiments || []) {
      for (const f of e.files || []) {
        seen.add(dupKey(f.origName, f.size));
        if (f.sha256) digests.add(f.sha256);
      }
    }
    const exps = [];
    p.experiments.forEach((e, ei) => {
      const result = results.get(`${pi}/${ei}`);
      if (!result?.ok) {
        toast(`导入失败：${e.exp.title}：${result?.error || '没有结果'}`, 'warn');
        return;
      }
      const tpl = tplOf(e.exp.typeKey);
      const files = fileRecords(result.files || [], seen, digests);
      if (e.target) {
        e.target.files = [...(e.target.files || []), ...files];
        grown.push(e.target);
        fileCount += files.length;
        expCount += 1;
        return;
      }
      exps.push({
        id: uid('e'), ...(e.exp.elnId ? { elnId: e.exp.elnId } : {}), ...(e.exp.createdBy ? { createdBy: e.exp.createdBy } : {}),
        typeKey: tpl.key, typeName: tpl.name, code: tpl.code, title: e.exp.title, date: e.exp.date,
        fields: e.exp.fields, ...(e.exp.tpl ? { tpl: e.exp.tpl } : {}), notes: e.exp.notes, body: e.exp.body,
        versions: e.exp.versions.map((v) => ({ id: uid('v'), ...v })),
        createdAt: e.exp.createdAt, ...(e.exp.updatedAt ? { updatedAt: e.exp.updatedAt } : {}), files,
      });
      fileCount += files.length;
    });
    if (p.into) {
      p.into.experiments = [...exps, ...(p.into.experiments || [])];
      expCount += exps.length;
      const grew = exps.length > 0 || grown.some((x) => p.into.experiments.includes(x));
      if (grew && !merged.includes(p.into)) merged.push(p.into);
      return;
    }
    if (!exps.length) return;
    expCount += exps.length;
    added.push({ id: uid('p'), ...p.project, experiments: exps });
  });
  if (!added.length && !merged.length) return 0;

  // Newest first, in the file's order.
  state.projects.unshift(...added);
  state.activeId = (added[0] || merged[0]).id;
  ui.tab = 'exp';
  ui.cat = 'all';
  for (const p of added) audit('导入课题', `${p.code} ${p.name}`, { project: p.id });
  for (const p of merged) audit('导入并合并到课题', `${p.code} ${p.name}`, { project: p.id });
  persist(...added, ...merged, ...grown, ...madeTemplates);
  render();
  toast(`已导入 ${expCount} 个实验、${fileCount} 个文件`);
  if (skippedFiles) toast(`${skippedFiles} 个文件已在课题中，未再复制`);
  if (plan.undated?.length) {
    const day = plan.crateDate ? `按 .eln 的日期 ${plan.crateDate}` : '按今天';
    toast(`${plan.undated.length} 个实验没有日期，${day}归档，请核对：${plan.undated.join('、')}`, 'warn');
  }
  if (plan.remote?.length) toast(`${plan.remote.length} 个文件只有链接，未下载：${plan.remote.map((r) => r.url).join('、')}`, 'warn');
  return expCount;
}
