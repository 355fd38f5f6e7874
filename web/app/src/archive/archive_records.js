// The records of files the host archived into an experiment: one FileRecord
// per archived-file record, duplicates marked by original name and size or by
// equal content within the project.

import { catOf, extOf, dupKey } from '../model/archive.js';
import { uid } from '../model/model.js';

// Appends the records to `exp` (of `project`); how many, and how many of them
// are duplicates. The duplicate set is taken now: files recorded meanwhile by
// another batch count.
export function recordArchived(project, exp, records) {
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
  return { n: records.length, dups };
}
