// The journal the host keeps of each archive batch in the archive root (until
// the batch's records are saved beside the data): the page names the batch
// and its experiment when it asks for the copy, says when the records are
// saved, and at a start takes up what batches of an earlier run copied without
// their records being saved.

import { recordArchived } from './archive_records.js';
import { T } from '../platform/host.js';
import { audit, state, uid } from '../model/model.js';
import { trashedExperiments } from '../model/trash.js';
import { toast } from '../ui/notice.js';
import { persist, whenSavedToRoot } from '../store/store.js';
import { countOf, isEN } from '../ui/text.js';
import { render } from '../views/views.js';

const isId = (v) => typeof v === 'string' && v.length > 0 && v.length <= 256;

// The ids the host's journal keeps for a batch into `exp`; null when the
// experiment has none the host would take (the batch then goes unjournaled).
export function journalIds(project, exp) {
  if (!isId(project?.id) || !isId(exp?.id)) return null;
  return { batch: uid('b'), project: project.id, experiment: exp.id };
}

// Removes the batch's journal once a save made from now on is in the root.
export function closeWhenSaved(root, batch) {
  return whenSavedToRoot(root)
    .then(() => T.invoke('archive_journal_done', { root, batch }))
    .catch(() => {
      // still there: the next start finds these records already made
    });
}

// An experiment moved to the trash takes its batch's records there too, and
// gives them back when it is restored.
function findExperiment(projectId, expId) {
  for (const p of state.projects || []) {
    if (p.id !== projectId) continue;
    const exp = (p.experiments || []).find((e) => e.id === expId);
    if (exp) return { project: p, exp };
  }
  for (const { exp, project, entry } of trashedExperiments(state)) {
    if (exp.id !== expId || (project ? project.id : entry.fromProjectId) !== projectId) continue;
    return { project: project || { experiments: [] }, exp };
  }
  return null;
}

function recordedPaths() {
  const paths = new Set();
  const note = (e) => {
    for (const f of e.files || []) if (f.path) paths.add(f.path);
  };
  for (const p of state.projects || []) {
    for (const e of p.experiments || []) note(e);
  }
  for (const { exp } of trashedExperiments(state)) note(exp);
  return paths;
}

// Each interrupted batch in `root` as the host found it: its files that are
// under their archive names with the content it copied become records of its
// experiment (unless they already are); what it cannot record it says. The
// journal goes once the records are saved beside the data.
export async function takeUpInterrupted(root) {
  if (!T.on || !root) return;
  let batches;
  try {
    batches = await T.invoke('archive_interrupted', { root });
  } catch (e) {
    toast(`上次中断的归档未能读取：${e}`, 'warn');
    return;
  }
  let changed = false;
  for (const b of Array.isArray(batches) ? batches : []) {
    if (!b || typeof b !== 'object') continue;
    if (b.error) {
      toast(`归档日志无法读取，已另存为 ${b.kept_as}：${b.error}`, 'warn');
      continue;
    }
    const recorded = recordedPaths();
    const fresh = (Array.isArray(b.files) ? b.files : []).filter((f) => f && typeof f.path === 'string' && !recorded.has(f.path));
    const altered = Array.isArray(b.changed) ? b.changed.length : 0;
    if (altered) toast(`上次中断的归档中有 ${altered} 个文件已被改动，未记录：${b.folder}`, 'warn');
    const found = findExperiment(b.project, b.experiment);
    if (!found) {
      if (fresh.length) toast(`上次中断的归档所属的实验已不存在，${fresh.length} 个文件未记录：${b.folder}`, 'warn');
      T.invoke('archive_journal_done', { root, batch: b.batch }).catch(() => {});
      continue;
    }
    if (fresh.length) {
      const { n } = recordArchived(found.project, found.exp, fresh);
      audit('归档文件', isEN() ? `${countOf(n, 'file', 'files')} → ${found.exp.title}` : `${n} 个 → ${found.exp.title}`, { project: found.project.id, experiment: found.exp.id });
      toast(`已恢复上次中断的归档：${n} 个文件 → ${found.exp.title}`);
      changed = true;
    }
    // Saved again even when every record was there already: the root may
    // lack them.
    persist(found.exp);
    closeWhenSaved(root, b.batch);
  }
  if (changed) render();
}
