// archive/ — the data files, page side of the host's core/archive: a batch
// archived into an experiment (this module, with its records in
// archive_records.js and its journal in batch_journal.js), the progress of long
// archive work (archive_task.js), "Verify archive" (verify.js) and the leftovers
// of interrupted work (leftovers.js).
//
// Archiving a batch of files into an experiment: the host copies them under
// their archive names (keeping a journal of the batch until its records are
// saved), the page records them and marks duplicates. Folders among the paths
// are archived with everything below them; whatever the host left out is named
// in the notice with why, and a batch that left anything out never reads as a
// plain success.

import { T } from '../platform/host.js';
import { KINDS, failureKind, failureText } from '../platform/failure.js';
import { tplOf, compactDate, nextSeq } from '../model/archive.js';
import { recordArchived } from './archive_records.js';
import { queueBatch, withProgress } from './archive_task.js';
import { closeWhenSaved, journalIds } from './batch_journal.js';
import { activeProject, archiveRoot, audit } from '../model/model.js';
import { isSigned, LOCKED_TEXT } from '../model/signatures.js';
import { toast } from '../ui/notice.js';
import { persist } from '../store/store.js';
import { syncIndexSoon } from '../store/search_sync.js';
import { L, colon, countOf, isEN } from '../ui/text.js';
import { render } from '../views/views.js';

// Why the host left a file out, by the answer's `reason`.
const SKIP_WHY = {
  missing: '不存在',
  vanished: '复制前已消失',
  not_regular: '不是普通文件',
  linked_folder: '指向文件夹的链接，未跟随',
  unreadable: '无法读取',
  bad_name: '路径无效',
};
// At most this many are listed in the notice; the audit entry names them all.
export const NAMED_IN_NOTICE = 8;

export function skipWhy(reason) {
  return SKIP_WHY[reason] || '未归档';
}

// The notice after a batch: its text, its kind and the files it names.
export function batchNotice(n, dups, skipped) {
  const dupText = dups ? `（${dups} 个重复已标记）` : '';
  if (!skipped.length) {
    return n ? { text: `已归档 ${n} 个文件${dupText}`, kind: 'info', items: [] } : { text: '没有可归档的文件', kind: 'warn', items: [] };
  }
  const items = skipped.slice(0, NAMED_IN_NOTICE).map((s) => ({ name: s.name, why: skipWhy(s.reason) }));
  const more = skipped.length - items.length;
  const rest = more > 0 ? `，另有 ${more} 个见审计记录` : '';
  return { text: `已归档 ${n} 个文件${dupText}，${skipped.length} 个未归档${rest}`, kind: 'warn', items };
}

// The host's answer, {files, skipped}, with whatever does not fit left out.
function answerParts(answer) {
  const list = (value) => (Array.isArray(value) ? value.filter((v) => v && typeof v === 'object') : []);
  const skipped = list(answer?.skipped).map((s) => ({ name: String(s.name ?? ''), reason: String(s.reason ?? ''), detail: String(s.detail ?? '') }));
  return { records: list(answer?.files), skipped };
}

// Batches run one after another, so each starts from the running numbers the
// one before it recorded.
export function importPaths(exp, paths) {
  const project = activeProject();
  if (!project || !exp || !Array.isArray(paths) || !paths.length) return Promise.resolve(0);
  if (isSigned(exp)) {
    toast(LOCKED_TEXT, 'warn');
    return Promise.resolve(0);
  }
  return queueBatch(() => importNow(project, exp, paths));
}

async function importNow(project, exp, paths) {
  const root = archiveRoot;
  // The host journals the batch in the root until its records are saved there,
  // so that a program ended in between still knows what the batch did.
  const journal = journalIds(project, exp);
  let answer;
  try {
    answer = await withProgress('copy', () => T.invoke('copy_into_archive', {
      root,
      projectCode: project.code,
      tplCode: tplOf(exp.typeKey).code,
      date: compactDate(exp.date),
      startSeq: nextSeq(exp),
      paths,
      ...(journal ? { journal } : {}),
    }));
  } catch (err) {
    // A cancel is the user's own doing: told plainly, in the host's words.
    if (failureKind(err) === KINDS.cancelled) toast(failureText(err));
    else toast(`归档失败：${failureText(err)}`, 'warn');
    return 0;
  }
  const { records, skipped } = answerParts(answer);

  // Built when the answer arrives: files recorded meanwhile by another batch count.
  const { n, dups } = recordArchived(project, exp, records);
  const about = { project: project.id, experiment: exp.id };
  if (n) audit('归档文件', isEN() ? `${countOf(n, 'file', 'files')} → ${exp.title}` : `${n} 个 → ${exp.title}`, about);
  if (skipped.length) {
    const why = (s) => [L(skipWhy(s.reason)), s.detail && L(s.detail)].filter(Boolean).join(colon());
    const named = skipped.map((s) => (isEN() ? `${s.name} (${why(s)})` : `${s.name}（${why(s)}）`)).join(isEN() ? '; ' : '；');
    audit('未归档文件', isEN() ? `${countOf(skipped.length, 'file', 'files')} → ${exp.title}: ${named}` : `${skipped.length} 个 → ${exp.title}：${named}`, about);
  }
  if (n || skipped.length) persist(exp);
  // The new files' text is read while nobody waits for it.
  if (n) syncIndexSoon();
  if (journal) closeWhenSaved(root, journal.batch);
  render();
  const notice = batchNotice(n, dups, skipped);
  toast(notice.text, notice.kind, { items: notice.items });
  return n;
}
