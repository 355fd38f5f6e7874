// The trash: deleted projects and experiments, kept whole in the document's
// `trash` list until it is emptied. An entry is
//   { id, kind: 'project' | 'experiment', item, fromProjectId, deletedAt, by }
// where `item` is the project or experiment object itself, with its files and
// versions. Nothing outside this module and the trash's own edits reads the
// list: every count, list, search and export goes over `projects` only, so a
// trashed item is not there for them.

export const TRASH_KINDS = ['project', 'experiment'];

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

export const isTrashEntry = (v) => isRecord(v) && TRASH_KINDS.includes(v.kind) && isRecord(v.item);

export function trashList(doc) {
  return Array.isArray(doc?.trash) ? doc.trash : [];
}

export function trashCount(doc) {
  return trashList(doc).length;
}

export function findTrashEntry(doc, entryId) {
  return trashList(doc).find((t) => t.id === entryId) || null;
}

// The entry holding project `projectId`, or null.
export function trashedProjectEntry(doc, projectId) {
  return trashList(doc).find((t) => t.kind === 'project' && t.item.id === projectId) || null;
}

// Every experiment the trash holds, with the project it belongs to (the
// trashed project that holds it, the live project it came from, or null when
// neither is there) and its entry.
export function* trashedExperiments(doc) {
  for (const t of trashList(doc)) {
    if (t.kind === 'project') {
      for (const exp of Array.isArray(t.item.experiments) ? t.item.experiments : []) yield { exp, project: t.item, entry: t };
    } else {
      const project = (doc.projects || []).find((p) => p.id === t.fromProjectId)
        || trashedProjectEntry(doc, t.fromProjectId)?.item || null;
      yield { exp: t.item, project, entry: t };
    }
  }
}

// The experiments an entry holds.
export function entryExperiments(entry) {
  if (entry.kind === 'experiment') return [entry.item];
  return Array.isArray(entry.item.experiments) ? entry.item.experiments : [];
}

export function entryFileCount(entry) {
  let n = 0;
  for (const e of entryExperiments(entry)) n += Array.isArray(e?.files) ? e.files.length : 0;
  return n;
}

// The codes of the projects in the trash: their archive folders still hold
// their files, so no new project may take one.
export function trashedCodes(doc) {
  return trashList(doc).filter((t) => t.kind === 'project').map((t) => t.item.code);
}
