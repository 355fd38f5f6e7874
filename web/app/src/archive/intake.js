// archive/ — the data files, page side of the host's core/archive: a batch
// archived into an experiment (this module, with its records in
// archive_records.js and its journal in batch_journal.js), the progress of long
// archive work (archive_task.js), "Verify archive" (verify.js) and the leftovers
// of interrupted work (leftovers.js).
//
// Archiving a batch of files into an experiment: the host copies them under
// their archive names (keeping a journal of the batch until its records are
// saved), the page records them and marks duplicates.

import { T } from '../platform/host.js';
import { tplOf, compactDate, nextSeq } from '../model/archive.js';
import { recordArchived } from './archive_records.js';
import { COPY_CANCELLED, queueBatch, withProgress } from './archive_task.js';
import { closeWhenSaved, journalIds } from './batch_journal.js';
import { activeProject, archiveRoot, audit } from '../model/model.js';
import { toast } from '../ui/notice.js';
import { persist } from '../store/store.js';
import { countOf, isEN } from '../ui/text.js';
import { render } from '../views/views.js';

// Batches run one after another, so each starts from the running numbers the
// one before it recorded.
export function importPaths(exp, paths) {
  const project = activeProject();
  if (!project || !exp || !Array.isArray(paths) || !paths.length) return Promise.resolve(0);
  return queueBatch(() => importNow(project, exp, paths));
}

async function importNow(project, exp, paths) {
  const root = archiveRoot;
  // The host journals the batch in the root until its records are saved there,
  // so that a program ended in between still knows what the batch did.
  const journal = journalIds(project, exp);
  let records;
  try {
    records = await withProgress('copy', () => T.invoke('copy_into_archive', {
      root,
      projectCode: project.code,
      tplCode: tplOf(exp.typeKey).code,
      date: compactDate(exp.date),
      startSeq: nextSeq(exp),
      paths,
      ...(journal ? { journal } : {}),
    }));
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (text === COPY_CANCELLED) toast(text);
    else toast(`归档失败：${text}`, 'warn');
    return 0;
  }
  if (!Array.isArray(records)) records = [];

  // Built when the answer arrives: files recorded meanwhile by another batch count.
  const { n, dups } = recordArchived(project, exp, records);
  audit('归档文件', isEN() ? `${countOf(n, 'file', 'files')} → ${exp.title}` : `${n} 个 → ${exp.title}`, { project: project.id, experiment: exp.id });
  persist(exp);
  if (journal) closeWhenSaved(root, journal.batch);
  render();
  toast(`已归档 ${n} 个文件${dups ? `（${dups} 个重复已标记）` : ''}`);
  return n;
}
