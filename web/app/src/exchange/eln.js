// The .eln exchange format as page data: projects turned into the RO-Crate 1.1
// metadata of an .eln file, and the metadata of any .eln turned back into
// projects and experiments. Pure: no DOM, no store, no host. The host streams
// the files and writes each File entity's contentSize and sha256.

import { compactDate, pad, tplOf, TEMPLATES, todayISO, extOf } from '../model/archive.js';
import { madeBy, versionStates } from '../model/versions.js';
import { allTemplates, fieldDefsOf } from '../model/templates.js';
import { state } from '../model/model.js';

export const RO_CRATE_CONTEXT = 'https://w3id.org/ro/crate/1.1/context';
export const RO_CRATE_SPEC = 'https://w3id.org/ro/crate/1.1';
export const ELN_FORMAT_VERSION = '1.0';
export const AUDIT_JOURNAL_ENTRY = 'audit.jsonl';
const DEFAULT_COLOR = '#0fa3a0';

// The licences an export may carry; the first is the default, named in the export dialog.
export const ELN_LICENSES = [
  { id: 'https://creativecommons.org/licenses/by/4.0/', name: 'CC BY 4.0' },
  { id: 'https://creativecommons.org/publicdomain/zero/1.0/', name: 'CC0 1.0' },
  { id: 'https://creativecommons.org/licenses/by-sa/4.0/', name: 'CC BY-SA 4.0' },
  { id: 'https://creativecommons.org/licenses/by-nc/4.0/', name: 'CC BY-NC 4.0' },
];
export const DEFAULT_ELN_LICENSE = ELN_LICENSES[0].id;
export const licenseOf = (id) => ELN_LICENSES.find((l) => l.id === id) || ELN_LICENSES[0];
const PRODUCT_SITE = 'https://www.pellumlab.com';

const MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', tif: 'image/tiff', tiff: 'image/tiff', webp: 'image/webp',
  gif: 'image/gif', bmp: 'image/bmp', svg: 'image/svg+xml', pdf: 'application/pdf', txt: 'text/plain', md: 'text/markdown',
  csv: 'text/csv', tsv: 'text/tab-separated-values', json: 'application/json', xml: 'application/xml', html: 'text/html',
  doc: 'application/msword', docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  ppt: 'application/vnd.ms-powerpoint', pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  xls: 'application/vnd.ms-excel', xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  zip: 'application/zip', gz: 'application/gzip', tar: 'application/x-tar', '7z': 'application/x-7z-compressed',
  rar: 'application/vnd.rar', fastq: 'text/plain', fq: 'text/plain', sam: 'text/plain',
};

export function mimeOf(name) {
  return MIME[extOf(name)] || 'application/octet-stream';
}

const text = (v) => (v == null ? '' : String(v));
const iso = (ms) => (typeof ms === 'number' && Number.isFinite(ms) ? new Date(ms).toISOString() : undefined);
const ref = (id) => ({ '@id': id });

// A folder or file name that every ZIP tool and file system accepts.
export function safeSegment(value, fallback) {
  const s = text(value).trim().replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._]+|_+$/g, '');
  return s && s !== '.' && s !== '..' ? s.slice(0, 80) : fallback;
}

// Any name the user gave a file, kept as it is but made a single path part.
function fileSegment(value, fallback) {
  const s = text(value).replace(/[/\\\0]/g, '_').trim();
  return s && s !== '.' && s !== '..' ? s : fallback;
}

function unique(name, taken) {
  if (!taken.has(name)) {
    taken.add(name);
    return name;
  }
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 2; ; n += 1) {
    const next = `${stem}-${n}${ext}`;
    if (!taken.has(next)) {
      taken.add(next);
      return next;
    }
  }
}

// An @id is a URI path relative to the crate root, so each part is escaped.
export function idFromEntry(entry, folder = false) {
  return entry.split('/').map(encodeURIComponent).join('/') + (folder ? '/' : '');
}

function auditType(action) {
  if (/^新建/.test(action)) return 'CreateAction';
  if (/^删除/.test(action)) return 'DeleteAction';
  return 'UpdateAction';
}

/**
 * Builds the crate for `projects`. Returns the top folder name, the metadata
 * document and the files to stream: {id, entry, path} for archived files,
 * {id, entry, blobId} for contents kept in the page. `hasContent(file)` tells
 * whether a file without a path has its content in the page; files with
 * neither are listed in `skipped` and left out.
 */
export function buildCrate(projects, options = {}) {
  const now = options.now ?? Date.now();
  const stamp = compactDate(todayISO(new Date(now)));
  const hasContent = options.hasContent || (() => false);
  const single = projects.length === 1;
  const top = single ? `${safeSegment(projects[0].code, 'project')}_${stamp}` : `PellumLab_${stamp}`;

  const graph = [];
  const files = [];
  const skipped = [];
  const people = new Map();
  const person = (name) => {
    if (!people.has(name)) {
      const id = `#person-${people.size + 1}`;
      people.set(name, id);
      graph.push({ '@id': id, '@type': 'Person', name });
    }
    return ref(people.get(name));
  };
  // Whoever is known to have written it; the publisher when nobody is.
  const authorOf = (...names) => {
    const known = [...new Set(names.map((n) => text(n).trim()).filter(Boolean))];
    if (!known.length) return ref('#publisher');
    return known.length === 1 ? person(known[0]) : known.map(person);
  };
  const license = licenseOf(options.license);

  const root = {
    '@id': './',
    '@type': 'Dataset',
    name: single ? text(projects[0].name) : 'Pellum Lab',
    description: single ? text(projects[0].goal) || text(projects[0].name) : `${projects.length} projects`,
    datePublished: iso(now),
    sdPublisher: ref('#publisher'),
    license: ref(license.id),
    hasPart: [],
    mentions: [ref('#export')],
  };
  graph.push(
    {
      '@id': 'ro-crate-metadata.json',
      '@type': 'CreativeWork',
      conformsTo: ref(RO_CRATE_SPEC),
      about: ref('./'),
      dateCreated: iso(now),
      sdPublisher: ref('#publisher'),
      version: ELN_FORMAT_VERSION,
    },
    root,
    { '@id': '#publisher', '@type': 'Organization', name: 'Pellum Lab', url: PRODUCT_SITE },
    { '@id': license.id, '@type': 'CreativeWork', name: license.name, identifier: license.id },
    // The host writes the program's version into this entity.
    { '@id': '#software', '@type': 'SoftwareApplication', name: 'Pellum Lab' },
    { '@id': '#export', '@type': 'CreateAction', name: 'Export .eln', instrument: ref('#software'), result: ref('./'), endTime: iso(now) },
  );

  const projectFolders = new Set();
  projects.forEach((project) => {
    const folder = unique(safeSegment(project.code, 'project'), projectFolders);
    const projectNode = {
      '@id': idFromEntry(folder, true),
      '@type': 'Dataset',
      name: text(project.name),
      identifier: text(project.code),
      description: text(project.goal),
      dateCreated: iso(project.createdAt),
      hasPart: [],
    };
    projectNode.author = authorOf(project.owner || project.createdBy);
    root.hasPart.push(ref(projectNode['@id']));
    graph.push(projectNode);

    const expFolders = new Set();
    (project.experiments || []).forEach((exp, ei) => {
      const tpl = tplOf(exp.typeKey);
      const expFolder = `${folder}/${unique(`${pad(ei + 1, 3)}_${safeSegment(tpl.code, 'EXP')}_${compactDate(text(exp.date)) || stamp}`, expFolders)}`;
      const expId = idFromEntry(expFolder, true);
      const node = {
        '@id': expId,
        '@type': 'Dataset',
        name: text(exp.title),
        genre: tpl.name,
        keywords: tpl.code,
        temporalCoverage: text(exp.date),
        dateCreated: iso(exp.createdAt),
        text: text(exp.body),
        description: text(exp.notes),
        hasPart: [],
      };
      if (exp.updatedAt) node.dateModified = iso(exp.updatedAt);
      // Who wrote its states, first to last; the project's owner when nobody is named.
      const writers = Array.from({ length: (exp.versions || []).length + 1 }, (_, i) => madeBy(exp, i));
      node.author = authorOf(...(writers.some(Boolean) ? writers : [project.owner || project.createdBy]));
      projectNode.hasPart.push(ref(expId));
      // Every dataset to import stands in the root's own list too.
      root.hasPart.push(ref(expId));
      graph.push(node);

      const fields = (exp.fields || []).filter((pair) => Array.isArray(pair));
      if (fields.length) {
        // A field of a lab template names itself (propertyID: the template's
        // code and the field's id) and its unit.
        const defs = exp.tpl ? fieldDefsOf(exp, options.doc ?? state) : [];
        node.variableMeasured = fields.map(([label, value], i) => {
          const id = `#field-${expId}-${i + 1}`;
          const pv = { '@id': id, '@type': 'PropertyValue', name: text(label), value: text(value) };
          const def = defs.find((d) => d.label === text(label));
          if (def) pv.propertyID = `${tpl.code}:${def.id}`;
          if (def?.unit) pv.unitText = def.unit;
          graph.push(pv);
          return ref(id);
        });
      }
      const versions = exp.versions || [];
      if (versions.length) {
        // Versions may be kept as changes of the next one: each is read whole.
        const states = versionStates(exp);
        node.isBasedOn = versions.map((v, i) => {
          const id = `#version-${expId}-${i + 1}`;
          const s = states[i] || {};
          graph.push({
            '@id': id,
            '@type': 'CreativeWork',
            name: text(s.title),
            text: text(s.body),
            description: text(s.notes),
            temporalCoverage: text(s.date),
            dateCreated: iso(v.ts),
            version: String(i + 1),
          });
          return ref(id);
        });
      }

      const names = new Set();
      (exp.files || []).forEach((f, fi) => {
        const inPage = !f.path && hasContent(f);
        if (!f.path && !inPage) {
          skipped.push(f);
          return;
        }
        const entry = `${expFolder}/${unique(fileSegment(f.name, `file-${fi + 1}`), names)}`;
        const id = idFromEntry(entry);
        graph.push({
          '@id': id,
          '@type': 'File',
          name: text(f.origName) || text(f.name),
          alternateName: text(f.name),
          encodingFormat: mimeOf(f.name || f.origName),
          dateCreated: iso(f.addedAt),
        });
        node.hasPart.push(ref(id));
        files.push(inPage ? { id, entry, blobId: f.id } : { id, entry, path: f.path });
      });
    });
  });

  // The audit journal's lines, as a file of the crate (filled by the caller).
  let journal = null;
  if (options.journal) {
    const entry = AUDIT_JOURNAL_ENTRY;
    journal = { id: idFromEntry(entry), entry };
    graph.push({
      '@id': journal.id,
      '@type': 'File',
      name: entry,
      encodingFormat: 'application/jsonl',
      description: 'Audit journal: one JSON entry a line, each carrying the SHA-256 of the line before it (prev) and of its own bytes before "hash" (hash).',
      dateCreated: iso(now),
    });
    root.hasPart.push(ref(journal.id));
  }

  (options.audit || []).forEach((a, i) => {
    const id = `#audit-${i + 1}`;
    graph.push({ '@id': id, '@type': auditType(text(a.action)), name: text(a.action), description: text(a.detail), endTime: iso(a.ts) });
    root.mentions.push(ref(id));
  });

  return { top, crate: { '@context': RO_CRATE_CONTEXT, '@graph': graph }, files, skipped, journal };
}

// ---- reading any .eln --------------------------------------------------------------------

const asList = (v) => (v == null ? [] : Array.isArray(v) ? v : [v]);
const typesOf = (node) => asList(node?.['@type']).map(String);
const isA = (node, type) => typesOf(node).includes(type);
const idOf = (v) => (v && typeof v === 'object' ? v['@id'] : typeof v === 'string' ? v : undefined);

// The ZIP path a data entity's @id names: escapes undone, empty and "." parts
// dropped (as the host names its entries).
export function entryFromId(id) {
  let parts = text(id).split('/');
  try {
    parts = parts.map((part) => decodeURIComponent(part));
  } catch {
    // kept as written: some writers do not escape their @ids
  }
  return parts.filter((part) => part !== '' && part !== '.').join('/');
}

function firstText(...values) {
  for (const v of values) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number') return String(v);
  }
  return undefined;
}

function isoDate(value) {
  const s = text(value);
  if (/^\d{4}-\d{2}-\d{2}$/.test(s)) return s;
  const ms = Date.parse(s);
  return Number.isFinite(ms) ? todayISO(new Date(ms)) : '';
}

function timeOf(value, fallback) {
  const ms = Date.parse(text(value));
  return Number.isFinite(ms) ? ms : fallback;
}

// Record texts written as HTML by other notebooks become plain paragraphs.
export function plainText(value) {
  const s = text(value);
  if (!/<\/?[a-z][^>]*>/i.test(s)) return s;
  return s
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(p|div|h[1-6]|li|tr)>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function matchTemplate(...hints) {
  const words = hints.flatMap((h) => asList(h)).flatMap((h) => text(idOf(h) ?? h).split(','))
    .map((w) => w.trim().toLowerCase()).filter(Boolean);
  for (const w of words) {
    const hit = TEMPLATES.find((t) => [t.key, t.code, t.name].some((x) => x.toLowerCase() === w));
    if (hit) return hit;
  }
  return tplOf('other');
}

// A project code that is one folder name on every system: what other
// programs put in identifiers (":" of "sha256:…" and of URLs, slashes,
// backslashes, control characters) becomes "-"; '' when nothing is left.
export function folderCode(value) {
  return text(value).replace(/[\u0000-\u001f\u007f:/\\*?"<>|]+/g, '-').replace(/\s+/g, ' ')
    .replace(/^[-.\s]+|[-.\s]+$/g, '').slice(0, 64).replace(/[-.\s]+$/, '');
}

// `code`, or `code-2`, `code-3`… : the first whose lower case is not in
// `taken` (lower-case codes), which then holds it.
export function uniqueCode(code, taken) {
  let next = code;
  for (let n = 2; taken.has(next.toLowerCase()); n += 1) next = `${code}-${n}`;
  taken.add(next.toLowerCase());
  return next;
}

/**
 * Turns .eln metadata into import plans. `entries` lists the ZIP's files
 * ({entry, size}). Every dataset holding text or files becomes an experiment
 * of the nearest dataset above it that holds datasets (a project); datasets
 * right under the root go into one project named after the root.
 * Returns {projects: [{project, experiments: [{exp, files: [{entry, name, sha256?, size?}]}]}]}
 * or {error} with the page's text.
 */
export function readCrate(metadata, entries, options = {}) {
  const graph = Array.isArray(metadata?.['@graph']) ? metadata['@graph'] : null;
  if (!graph) return { error: '元数据中没有 @graph' };
  const byId = new Map();
  for (const node of graph) if (node && typeof node['@id'] === 'string') byId.set(node['@id'], node);
  const descriptor = byId.get('ro-crate-metadata.json') || byId.get('./ro-crate-metadata.json');
  const root = byId.get(idOf(descriptor?.about) || './');
  if (!root) return { error: '元数据中没有根数据集' };

  const now = options.now ?? Date.now();
  const present = new Map(asList(entries).map((e) => [e.entry, e]));
  // An @id may carry the archive's top folder, as a listing of the ZIP shows it.
  const topPrefix = options.top ? `${options.top}/` : null;
  const inArchive = (entry) => present.get(entry)
    || (topPrefix && entry.startsWith(topPrefix) ? present.get(entry.slice(topPrefix.length)) : undefined);
  const resolve = (v) => (v && typeof v === 'object' && Object.keys(v).length > 1 ? v : byId.get(idOf(v)));
  const parts = (node) => asList(node.hasPart).map(resolve).filter(Boolean);
  const fallbackCode = `ELN-${compactDate(todayISO(new Date(now)))}`;
  // Codes already used (lower case): the workspace's, then each project's as it is planned.
  const taken = new Set([...(options.taken || [])].map((c) => text(c).toLowerCase()));
  const crateId = text(firstText(root.identifier?.value, root.identifier)).trim();

  const personName = (v) => asList(v).map(resolve).map((p) => firstText(p?.name)).find(Boolean) || '';
  // A dataset's earlier states, "<dataset>/versions/<n>/": versions of that dataset, not datasets of their own.
  const isVersionSet = (p) => isA(p, 'Dataset') && /(^|\/)versions\/\d+$/.test(entryFromId(p['@id']));
  const holdsDatasets = (node) => parts(node).some((p) => isA(p, 'Dataset') && !isVersionSet(p));
  // Each file of the archive goes to the first dataset that lists it.
  const claimed = new Set();
  const remote = [];
  const templateCodes = allTemplates(options.doc ?? state).map((t) => text(t.code));
  // A dataset without a date of its own takes the crate's (when it was
  // published or written), else the day of the import; either way it is named.
  const crateDate = isoDate(root.datePublished) || isoDate(descriptor?.dateCreated);
  const undated = [];
  const isUrl = (id) => /^[a-z][a-z0-9+.-]*:\/\//i.test(text(id));

  // The description of the root or of a project speaks of what it holds, so
  // only its text and files make it an experiment of its own.
  function experimentOf(node, container = false) {
    const files = [];
    for (const part of parts(node)) {
      if (!isA(part, 'File')) continue;
      if (isUrl(part['@id'])) {
        if (!claimed.has(part['@id'])) remote.push({ name: text(firstText(part.name)) || part['@id'], url: part['@id'] });
        claimed.add(part['@id']);
        continue;
      }
      const inZip = inArchive(entryFromId(part['@id']));
      if (!inZip || claimed.has(inZip.entry)) continue;
      claimed.add(inZip.entry);
      const { entry } = inZip;
      const base = entry.slice(entry.lastIndexOf('/') + 1);
      const name = firstText(part.name);
      const file = { entry, name: name && !/[/\\]/.test(name) ? name : base };
      if (typeof part.sha256 === 'string') file.sha256 = part.sha256;
      const size = firstText(part.contentSize);
      if (size && /^\d+$/.test(size)) file.size = Number(size);
      files.push(file);
    }
    const hasText = typeof node.text === 'string';
    const body = plainText(hasText ? node.text : (!container && firstText(node.description)) || '');
    if (!files.length && !body.trim()) return null;
    const tpl = matchTemplate(node.genre, node.keywords, node.additionalType, node.category);
    const props = asList(node.variableMeasured).map(resolve).filter((p) => p && isA(p, 'PropertyValue'))
      .map((p) => ({ name: text(firstText(p.name, p.propertyID)), value: text(firstText(p.value)), id: text(firstText(p.propertyID)), unit: text(firstText(p.unitText)) }));
    const fields = props.map((p) => [p.name, p.value]);
    // Keywords other than the one naming the template: kept as a field (shown and searched with the others).
    // (A template is named by its code also in the propertyID "code:field" of its fields.)
    const names = [tpl.key, tpl.code, tpl.name, ...templateCodes, ...asList(node.variableMeasured).map(resolve)
      .map((p) => /^([^:]+):/.exec(text(p?.propertyID))?.[1] || '')].filter(Boolean).map((x) => x.toLowerCase());
    const keywords = [...new Set(asList(node.keywords).flatMap((k) => text(idOf(k) ?? k).split(','))
      .map((k) => k.trim()).filter((k) => k && !names.includes(k.toLowerCase())))];
    if (keywords.length && !fields.some(([label]) => label === '关键词')) fields.push(['关键词', keywords.join(', ')]);
    const versionSets = parts(node).filter(isVersionSet)
      .map((v) => ({ ...v, version: /(\d+)$/.exec(entryFromId(v['@id']))[1], text: plainText(firstText(v.text, v.description) ?? '') }));
    const versions = [...asList(node.isBasedOn).map(resolve).filter((v) => v && isA(v, 'CreativeWork') && 'text' in v), ...versionSets]
      .sort((a, b) => (Number(a.version) || 0) - (Number(b.version) || 0))
      .map((v) => ({
        title: text(v.name), body: text(v.text), notes: v['@type'] === 'CreativeWork' ? text(v.description) : '',
        date: isoDate(v.temporalCoverage || v.dateCreated), ts: timeOf(v.dateModified || v.dateCreated, now),
      }));
    // Comments and links stay with the record's notes.
    const comments = asList(node.comment).map(resolve).filter(Boolean).map((c) => {
      const who = personName(c.author || c.creator);
      const when = isoDate(c.dateCreated);
      return `${[when, who].filter(Boolean).join(' ')}${when || who ? '：' : ''}${plainText(firstText(c.text, c.description) ?? '')}`;
    });
    const links = asList(node.url).map((u) => text(idOf(u) ?? u)).filter(Boolean).map((u) => `链接：${u}`);
    const baseNotes = hasText ? plainText(firstText(node.description) ?? '') : '';
    const exp = {
      elnId: text(node['@id']),
      typeKey: tpl.key,
      title: text(firstText(node.name)).trim() || entryFromId(node['@id']).replace(/\/$/, '').split('/').pop() || '实验',
      date: isoDate(node.temporalCoverage) || isoDate(node.dateCreated) || '',
      fields,
      // The PropertyValues as they came (propertyID, unitText): eln_templates.js
      // fits them to a lab template of this workspace.
      props,
      notes: [baseNotes, ...comments, ...links].filter(Boolean).join('\n\n'),
      body,
      versions,
      createdAt: timeOf(node.dateCreated, now),
    };
    if (!exp.date) {
      exp.date = crateDate || todayISO(new Date(now));
      undated.push(exp.title);
    }
    const writer = personName(node.author || node.creator);
    if (writer) exp.createdBy = writer;
    const updated = timeOf(node.dateModified, NaN);
    if (Number.isFinite(updated)) exp.updatedAt = updated;
    return { exp, files };
  }

  const seen = new Set([root['@id'], ...graph.filter((n) => n && isVersionSet(n)).map((n) => n['@id'])]);
  const datasetsUnder = (node) => parts(node).filter((p) => isA(p, 'Dataset') && !seen.has(p['@id']));

  // Every dataset with content below `node`, depth first, each visited once.
  function collect(node, out, depth) {
    for (const child of datasetsUnder(node)) {
      seen.add(child['@id']);
      const exp = experimentOf(child);
      if (exp) out.push(exp);
      if (depth < 32) collect(child, out, depth + 1);
    }
  }

  function projectOf(node, fallbackName) {
    const own = folderCode(firstText(node.identifier?.value, node.identifier)) || (node === root ? '' : folderCode(crateId));
    return {
      code: uniqueCode(own || fallbackCode, taken),
      // Where it came from, so that importing the same crate again is recognised.
      elnSource: { crate: crateId, dataset: text(node['@id']) },
      name: text(firstText(node.name)).trim() || fallbackName,
      owner: personName(node.author || node.creator),
      goal: plainText(firstText(node.description) ?? ''),
      ...(licenseText(node.license ?? root.license) ? { license: licenseText(node.license ?? root.license) } : {}),
      color: DEFAULT_COLOR,
      createdAt: timeOf(node.dateCreated, now),
    };
  }

  const licenseText = (v) => text(firstText(...asList(v).map((l) => idOf(l) ?? l)) ?? '');
  const projects = [];
  const loose = [];
  // The root may list every dataset, those inside others too: the ones that
  // hold datasets (projects) go first and take theirs, whatever the order.
  const holders = (list) => [...list.filter(holdsDatasets), ...list.filter((c) => !holdsDatasets(c))];
  for (const child of holders(datasetsUnder(root))) {
    if (seen.has(child['@id'])) continue;
    seen.add(child['@id']);
    const container = holdsDatasets(child);
    const direct = experimentOf(child, container);
    if (!container) {
      if (direct) loose.push(direct);
      continue;
    }
    const experiments = direct ? [direct] : [];
    collect(child, experiments, 1);
    if (experiments.length) projects.push({ project: projectOf(child, options.fileName || 'ELN'), experiments });
  }
  // The root's own text and the files no dataset lists.
  const own = experimentOf(root, true);
  if (own) loose.unshift(own);
  if (loose.length) projects.push({ project: projectOf(root, options.fileName || 'ELN'), experiments: loose });
  return { projects, remote, undated, crateDate };
}
