// The files of an experiment as the local store keeps them. Most file records
// have the one shape the intake gives them, and in it `path` repeats the
// folder every file of the experiment shares and the file's own name, and
// `hash` repeats the original name and the size. Such a record is stored as a
// short list of the values that cannot be rebuilt, in a fixed order:
//
//   [id, name, origName, size, cat, ext, addedAt, dup, path?, sha256?]
//
// where `path` is 0 when it is the experiment's folder (stored once) followed
// by the name, and the list's length says which of `path` and `sha256` the
// record has. Anything else (another shape, another key order, a hash or path
// that does not follow from the rest) is stored as it is. `cat` and `ext` are
// kept: they follow from the name through tables that change between
// versions, and a stored record must read back as it was written.
//
// An experiment's `files` is stored as
//   { $files: 1, base, list }   the compact form (base: the shared folder, or '')
//   { $files: 0, value }        a `files` that is an object, as it is
//   the array itself            when it holds anything but plain objects;
// and a record written before this form (its `files` an array) reads as it is.

const isPlain = (x) => !!x && typeof x === 'object' && !Array.isArray(x);

// The key orders the compact form rebuilds, by the list's length.
const SHAPES = {
  8: ['id', 'name', 'origName', 'size', 'cat', 'ext', 'addedAt', 'hash', 'dup'],
  9: ['id', 'name', 'origName', 'size', 'cat', 'ext', 'addedAt', 'hash', 'dup', 'path'],
  10: ['id', 'name', 'origName', 'size', 'cat', 'ext', 'addedAt', 'hash', 'dup', 'path', 'sha256'],
};

// The rule the stored form rebuilds `hash` by; fixed with the form, whatever
// the intake's own rule becomes.
const hashOf = (origName, size) => `${origName}|${size}`;

function shapeOf(f) {
  const keys = Object.keys(f);
  const shape = SHAPES[keys.length - 1];
  if (!shape) return null;
  for (let i = 0; i < keys.length; i += 1) if (keys[i] !== shape[i]) return null;
  return shape;
}

// The folder a file's path names it in, when the path ends with its name.
function folderOf(f) {
  const { path, name } = f;
  if (typeof path !== 'string' || typeof name !== 'string' || !name || !path.endsWith(name)) return null;
  return path.slice(0, path.length - name.length);
}

function compactFile(f, base) {
  const shape = shapeOf(f);
  if (!shape) return f;
  if (typeof f.origName !== 'string' || typeof f.size !== 'number' || f.hash !== hashOf(f.origName, f.size)) return f;
  const out = [f.id, f.name, f.origName, f.size, f.cat, f.ext, f.addedAt, f.dup];
  if (shape.length >= 10) {
    if (typeof f.path !== 'string') return f;
    out.push(base !== '' && typeof f.name === 'string' && f.path === base + f.name ? 0 : f.path);
  }
  if (shape.length === 11) {
    if (typeof f.sha256 !== 'string') return f;
    out.push(f.sha256);
  }
  return out;
}

// The stored form of an experiment's `files`.
export function encodeFiles(files) {
  if (!Array.isArray(files)) return isPlain(files) ? { $files: 0, value: files } : files;
  // A hole or anything but a record keeps the array as it is.
  for (let i = 0; i < files.length; i += 1) if (!isPlain(files[i])) return files;
  let base = '';
  for (const f of files) {
    const folder = folderOf(f);
    if (folder) {
      base = folder;
      break;
    }
  }
  return { $files: 1, base, list: files.map((f) => compactFile(f, base)) };
}

export class StoredFilesError extends Error {}

function fileFrom(x, base) {
  if (!Array.isArray(x)) {
    if (!isPlain(x)) throw new StoredFilesError('a file that is no record');
    return x;
  }
  const n = x.length;
  if (n < 8 || n > 10) throw new StoredFilesError(`a file of ${n} values`);
  // Read by index: destructuring a list costs the web view's engine an
  // iterator for every record.
  const id = x[0];
  const name = x[1];
  const origName = x[2];
  const size = x[3];
  const cat = x[4];
  const ext = x[5];
  const addedAt = x[6];
  const dup = x[7];
  const hash = hashOf(origName, size);
  if (n === 8) return { id, name, origName, size, cat, ext, addedAt, hash, dup };
  let path = x[8];
  if (path === 0) {
    if (base === '') throw new StoredFilesError('a file path without its folder');
    path = base + name;
  }
  // Each shape made whole in one literal: the web view's engine gives a
  // literal room for its own fields only, and a field added afterwards costs
  // every record a second allocation.
  if (n === 9) return { id, name, origName, size, cat, ext, addedAt, hash, dup, path };
  return { id, name, origName, size, cat, ext, addedAt, hash, dup, path, sha256: x[9] };
}

// An experiment's `files` back from its stored form; throws StoredFilesError
// for a compact form that cannot be read whole.
export function decodeFiles(stored) {
  if (!isPlain(stored) || !('$files' in stored)) return stored;
  if (stored.$files === 0) return stored.value;
  const { base, list } = stored;
  if (stored.$files !== 1 || typeof base !== 'string' || !Array.isArray(list)) {
    throw new StoredFilesError('unreadable list of files');
  }
  const out = new Array(list.length);
  for (let i = 0; i < list.length; i += 1) out[i] = fileFrom(list[i], base);
  return out;
}

// The record stored for an experiment, and the experiment back from it. An
// experiment whose stored `files` needs nothing rebuilt is the record itself.
export function storedExperiment(exp) {
  if (!isPlain(exp) || !('files' in exp)) return exp;
  return { ...exp, files: encodeFiles(exp.files) };
}

export function experimentFromStored(record) {
  if (!isPlain(record) || !isPlain(record.files)) return record;
  return { ...record, files: decodeFiles(record.files) };
}
