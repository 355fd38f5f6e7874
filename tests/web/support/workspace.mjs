// Small builders for workspace documents used by the page tests.

let n = 0;
const id = (p) => `${p}_t${(n += 1)}`;

export function file(name, size, extra = {}) {
  return { id: id('f'), name, origName: extra.origName ?? name, size, cat: 'other', ext: '', addedAt: 0,
    hash: `${extra.origName ?? name}|${size}`, dup: false, ...extra };
}

export function exp(title, date, extra = {}) {
  return { id: id('e'), typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title, date, fields: [],
    notes: '', body: '', versions: [], createdAt: 0, files: [], ...extra };
}

export function project(name, code, experiments = [], extra = {}) {
  return { id: id('p'), code, name, owner: '', goal: '', color: '#0fa3a0', createdAt: 0, experiments, ...extra };
}

export function doc(projects, extra = {}) {
  return { v: 2, activeId: projects[0]?.id ?? null, projects, audit: [], ...extra };
}
