// What the host's full-text index holds of the document: one item per
// searchable piece (a project's names and goal, an experiment's heading, each
// field, its body, its notes, each earlier version, each file's names, each
// archived file's text, which the host reads from its path), each under a key
// of its own and with a stamp that changes when its text does, so that a sync
// sends only the items whose stamps moved. And the query a person types, read
// into words and `label:value` pairs.

import { versionReader } from './versions.js';

const text = (v) => (v == null ? '' : String(v));

// FNV-1a over the UTF-16 units, as 8 hex digits: cheap, and a changed text
// gets a new stamp but for a chance of one in four billion.
export function stampOf(value) {
  let h = 0x811c9dc5;
  for (let i = 0; i < value.length; i += 1) {
    h ^= value.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

const SEP = '\u0001';

function item(fields) {
  const out = { ...fields };
  out.stamp = stampOf([out.kind, out.project, out.exp, out.file, out.title, out.tpl, out.date, out.label, out.fileKind,
    out.version, out.text].join(SEP));
  return out;
}

// Items made from one experiment's own texts or one file's names, kept with
// the texts they were made from: a sync after an edit makes again only the
// items of what changed, and compares strings for the rest.
const madeFrom = new WeakMap();

function kept(owner, sig, make) {
  const k = madeFrom.get(owner);
  if (k && k.sig === sig) return k.items;
  const items = make();
  madeFrom.set(owner, { sig, items });
  return items;
}

function fieldsOf(rec) {
  return Array.isArray(rec?.fields) ? rec.fields.filter((f) => Array.isArray(f) && text(f[1]).trim()) : [];
}

function stateText(state) {
  if (!state) return '';
  const parts = [state.title, state.date, state.name, state.code, state.owner, state.goal, state.body, state.notes];
  for (const [label, value] of fieldsOf(state)) parts.push(`${label}: ${value}`);
  return parts.filter((p) => text(p).trim()).map(text).join('\n');
}

// An experiment's earlier versions as items, kept per experiment while its
// list of versions has the same length (entries are only ever added).
const versionItems = new WeakMap();

function earlierVersions(rec, base) {
  const list = Array.isArray(rec.versions) ? rec.versions : [];
  const kept = versionItems.get(rec);
  if (kept && kept.length === list.length && kept.base === base.stamp) return kept.items;
  const reader = versionReader(rec);
  const items = [];
  for (let i = 0; i < list.length; i += 1) {
    const body = stateText(reader.at(i));
    if (!body) continue;
    items.push(item({ ...base.fields, key: `${base.key}:v${i}`, kind: 'version', version: i + 1, text: body }));
  }
  versionItems.set(rec, { length: list.length, base: base.stamp, items });
  return items;
}

// Every item of the document's projects (the trash is left out: nothing
// searches it), a project's own items or one experiment's at a time, so that
// a caller can pause between them. `root`: the archive root the files' paths
// lie under; without one no file's text is asked for.
export function* searchItemParts(doc, { root = '' } = {}) {
  for (const p of Array.isArray(doc?.projects) ? doc.projects : []) {
    const project = text(p.id);
    const pBase = { project, title: text(p.name) };
    yield [item({
      ...pBase, key: `p:${project}`, kind: 'project',
      text: [p.name, p.code, p.owner, p.goal].map(text).filter(Boolean).join('\n'),
    })];
    const pv = { key: `p:${project}`, fields: pBase, stamp: stampOf(project) };
    yield earlierVersions(p, pv);
    for (const e of Array.isArray(p.experiments) ? p.experiments : []) {
      const exp = text(e.id);
      const base = { project, exp, title: text(e.title), tpl: text(e.typeKey), date: text(e.date) };
      const key = `e:${exp}`;
      const baseSig = [project, exp, base.title, base.tpl, base.date].join(SEP);
      const fields = Array.isArray(e.fields) ? e.fields : [];
      const ownSig = [baseSig, e.typeName, e.code, e.body, e.notes, ...fields.map((f) => (Array.isArray(f) ? `${f[0]}${SEP}${f[1]}` : ''))].join(SEP);
      yield kept(e, ownSig, () => {
        const own = [item({ ...base, key, kind: 'experiment', text: [e.title, e.date, e.typeName, e.code].map(text).filter(Boolean).join('\n') })];
        // Keyed by the field's place, so that emptying one leaves the others' keys.
        fields.forEach((f, i) => {
          if (!Array.isArray(f) || !text(f[1]).trim()) return;
          own.push(item({ ...base, key: `${key}:f${i}`, kind: 'field', label: text(f[0]), text: `${text(f[0])}: ${text(f[1])}` }));
        });
        if (text(e.body).trim()) own.push(item({ ...base, key: `${key}:body`, kind: 'body', text: text(e.body) }));
        if (text(e.notes).trim()) own.push(item({ ...base, key: `${key}:notes`, kind: 'notes', text: text(e.notes) }));
        return own;
      });
      yield earlierVersions(e, { key, fields: base, stamp: stampOf(baseSig) });
      const files = [];
      for (const f of Array.isArray(e.files) ? e.files : []) {
        const withText = !!root && typeof f.path === 'string' && !!f.path;
        const fileSig = [baseSig, f.id, f.name, f.origName, f.cat, withText ? f.path : ''].join(SEP);
        files.push(...kept(f, fileSig, () => {
          const file = text(f.id);
          const fBase = { ...base, file, label: text(f.name), fileKind: text(f.cat) };
          const made = [item({ ...fBase, key: `f:${file}`, kind: 'file', text: `${text(f.name)}\n${text(f.origName)}` })];
          // The host adds the file's own stamp (its size and time) to this one of where it belongs.
          if (withText) made.push({ ...fBase, key: `c:${file}`, kind: 'content', path: f.path, stamp: stampOf(fileSig) });
          return made;
        }));
      }
      yield files;
    }
  }
}

export function searchItems(doc, options = {}) {
  const out = [];
  for (const part of searchItemParts(doc, options)) out.push(...part);
  return out;
}

// What a sync remembers of an item it sent: its stamp, and for a file's text
// its path too (the host looks at the file itself for a changed content).
export function sentStamp(it) {
  return it.kind === 'content' ? `${it.stamp}:${it.path}` : it.stamp;
}

// The typed query: words (split at spaces, quotes keep a phrase together) and
// `label:value` pairs (a full-width colon too). `labelsFor(label)` gives the
// stored labels a typed one stands for (the English of a Chinese label finds
// it); none, and the word is looked for as it is.
export function parseQuery(input, labelsFor = () => []) {
  const terms = [];
  const fields = [];
  const words = [];
  const re = /"([^"]*)"|(\S+)/g;
  let m;
  const source = text(input);
  while ((m = re.exec(source))) words.push(m[1] ?? m[2]);
  for (const w of words) {
    const at = w.search(/[:：]/);
    const labels = at > 0 && at < w.length - 1 ? labelsFor(w.slice(0, at)) : [];
    if (labels.length) {
      // A word such as 10:30 names no field and is looked for as it is.
      fields.push({ labels: [...new Set(labels)], value: w.slice(at + 1) });
    } else if (w.trim()) {
      terms.push(w);
    }
  }
  return { terms, fields };
}
