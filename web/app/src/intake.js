// Archiving a batch of files into an experiment: the host copies them under
// their archive names, the page records them and marks duplicates.

import { T } from './host.js';
import { tplOf, compactDate, nextSeq, catOf, extOf, dupKey } from './archive.js';
import { activeProject, audit, uid } from './model.js';
import { toast } from './notice.js';
import { persist } from './store.js';
import { isEN } from './text.js';
import { render } from './views.js';

export async function importPaths(exp, paths) {
  const project = activeProject();
  if (!project || !exp || !Array.isArray(paths) || !paths.length) return 0;

  let records;
  try {
    records = await T.invoke('copy_into_archive', {
      root: T.root || '',
      projectCode: project.code,
      tplCode: tplOf(exp.typeKey).code,
      date: compactDate(exp.date),
      startSeq: nextSeq(exp),
      paths,
    });
  } catch (err) {
    toast(`归档失败：${err instanceof Error ? err.message : String(err)}`, 'warn');
    return 0;
  }
  if (!Array.isArray(records)) records = [];

  // Built when the answer arrives: files recorded meanwhile by another batch count.
  const seen = new Set();
  for (const e of project.experiments || []) for (const f of e.files || []) seen.add(f.hash ?? dupKey(f.origName, f.size));

  if (!Array.isArray(exp.files)) exp.files = [];
  let dups = 0;
  for (const r of records) {
    const key = dupKey(r.orig_name, r.size);
    const dup = seen.has(key);
    seen.add(key);
    if (dup) dups += 1;
    exp.files.push({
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
    });
  }

  const n = records.length;
  audit('归档文件', isEN() ? `${n} files → ${exp.title}` : `${n} 个 → ${exp.title}`);
  persist();
  render();
  toast(`已归档 ${n} 个文件${dups ? `（${dups} 个重复已标记）` : ''}`);
  return n;
}
