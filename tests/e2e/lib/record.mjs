// The record beside the data as its readers meet it. The record file is the
// whole document under "workspace" (earlier releases), or an index under
// "index" and, under "pages", the name pages in .pellum-lab/parts that say
// which file there holds each of its projects' shells and experiments: this
// puts the document together.
import fs from 'node:fs';
import path from 'node:path';

// The record of `file` with its document under "workspace"; throws when the
// file or a part it names is missing or is not JSON.
export function readRecordFile(file) {
  const record = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (!('index' in record) || 'workspace' in record) return record;
  const folder = path.basename(path.dirname(file)) === 'history' ? path.dirname(path.dirname(file)) : path.dirname(file);
  const parts = path.join(folder, 'parts');
  const names = Object.assign({}, ...(record.pages || []).map((page) => JSON.parse(fs.readFileSync(path.join(parts, page), 'utf8'))));
  const resolve = (value) => {
    if (Array.isArray(value)) return value.map(resolve);
    if (!value || typeof value !== 'object') return value;
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === '$part' && names[value.$part]) {
      return resolve(JSON.parse(fs.readFileSync(path.join(parts, names[value.$part]), 'utf8')));
    }
    return Object.fromEntries(keys.map((k) => [k, resolve(value[k])]));
  };
  const { index, pages: _pages, ...header } = record;
  return { ...header, workspace: resolve(index) };
}

// The same, or null while there is none or it cannot be read.
export function readRecord(file) {
  try {
    return readRecordFile(file);
  } catch {
    return null;
  }
}

// The record as one JSON text, '' while there is none: for looking for a name in it.
export function recordText(file) {
  const record = readRecord(file);
  return record ? JSON.stringify(record) : '';
}
