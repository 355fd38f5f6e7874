// Archiving a batch of files into an experiment: the host copies them under
// their archive names, the page records them and marks duplicates.

import { T } from './host.js';
import { tplOf, compactDate, nextSeq, catOf, extOf, dupKey } from './archive.js';
import { COPY_CANCELLED, queueBatch, withProgress } from './archive_task.js';
import { activeProject, archiveRoot, audit, uid } from './model.js';
import { toast } from './notice.js';
import { persist } from './store.js';
import { countOf, isEN } from './text.js';
import { render } from './views.js';

// Batches run one after another, so each starts from the running numbers the
// one before it recorded.
export function importPaths(exp, paths) {
  const project = activeProject();
  if (!project || !exp || !Array.isArray(paths) || !paths.length) return Promise.resolve(0);
  return queueBatch(() => importNow(project, exp, paths));
}

async function importNow(project, exp, paths) {
  let records;
  try {
    records = await withProgress('copy', () => T.invoke('copy_into_archive', {
      root: archiveRoot,
      projectCode: project.code,
      tplCode: tplOf(exp.typeKey).code,
      date: compactDate(exp.date),
      startSeq: nextSeq(exp),
      paths,
    }));
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (text === COPY_CANCELLED) toast(text);
    else toast(`归档失败：${text}`, 'warn');
    return 0;
  }
  if (!Array.isArray(records)) records = [];

  // Built when the answer arrives: files recorded meanwhile by another batch count.
  // A file is a duplicate by original name and size, or by equal content.
  const seen = new Set();
  const digests = new Set();
  for (const e of project.experiments || []) {
    for (const f of e.files || []) {
      seen.add(f.hash ?? dupKey(f.origName, f.size));
      if (f.sha256) digests.add(f.sha256);
    }
  }

  if (!Array.isArray(exp.files)) exp.files = [];
  let dups = 0;
  for (const r of records) {
    const key = dupKey(r.orig_name, r.size);
    const sha256 = typeof r.sha256 === 'string' && r.sha256 ? r.sha256 : undefined;
    const dup = seen.has(key) || (!!sha256 && digests.has(sha256));
    seen.add(key);
    if (sha256) digests.add(sha256);
    if (dup) dups += 1;
    const record = {
      id: uid('f'),
      name: r.name,
      origName: r.orig_name,
      size: r.size,
      cat: catOf(r.name),
      ext: extOf(r.name),
      addedAt: Date.now(),
      hash: key,
      dup,
      path: r.path,
    };
    if (sha256) record.sha256 = sha256;
    exp.files.push(record);
  }

  const n = records.length;
  audit('归档文件', isEN() ? `${countOf(n, 'file', 'files')} → ${exp.title}` : `${n} 个 → ${exp.title}`);
  persist(exp);
  render();
  toast(`已归档 ${n} 个文件${dups ? `（${dups} 个重复已标记）` : ''}`);
  return n;
}
