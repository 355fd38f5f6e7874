// .eln files for the page's and the end-to-end tests: the metadata of a crate
// built from a short description (elnCrate), the ZIP written byte by byte for
// what no exporter makes (writeEln), and a written ZIP read back whole by a
// third-party reader (readZip).
import fs from 'node:fs';
import zlib from 'node:zlib';

import yauzl from 'yauzl';

const u16 = (v) => { const b = Buffer.alloc(2); b.writeUInt16LE(v); return b; };
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
const u64 = (v) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); return b; };

// `entries`: { name, data } stored; { name, hole } stored zeros left as a hole
// in the file (CRC 0: the tests never let such an entry be read); { name,
// deflated, size, crc } a compressed body given as it is.
export function writeEln(file, entries) {
  const fd = fs.openSync(file, 'w');
  let at = 0;
  const put = (buf) => { fs.writeSync(fd, buf, 0, buf.length, at); at += buf.length; };
  const central = [];
  for (const e of entries) {
    const name = Buffer.from(e.name, 'utf8');
    const method = e.deflated ? 8 : 0;
    const body = e.deflated || e.data || Buffer.alloc(0);
    const size = e.deflated ? e.size : body.length + (e.hole || 0);
    const packed = e.deflated ? body.length : size;
    const crc = e.deflated ? e.crc : (e.hole ? 0 : zlib.crc32(body));
    const offset = at;
    const extra = Buffer.concat([u16(1), u16(16), u64(size), u64(packed)]);
    put(Buffer.concat([u32(0x04034b50), u16(45), u16(0x800), u16(method), u16(0), u16(0x21), u32(crc),
      u32(0xffffffff), u32(0xffffffff), u16(name.length), u16(extra.length), name, extra]));
    put(body);
    at += e.hole || 0;
    const cextra = Buffer.concat([u16(1), u16(24), u64(size), u64(packed), u64(offset)]);
    central.push(Buffer.concat([u32(0x02014b50), u16(45), u16(45), u16(0x800), u16(method), u16(0), u16(0x21), u32(crc),
      u32(0xffffffff), u32(0xffffffff), u16(name.length), u16(cextra.length), u16(0), u16(0), u16(0), u32(0),
      u32(0xffffffff), name, cextra]));
  }
  const cd = Buffer.concat(central);
  const cdAt = at;
  put(cd);
  const endAt = at;
  put(Buffer.concat([u32(0x06064b50), u64(44), u16(45), u16(45), u32(0), u32(0), u64(entries.length), u64(entries.length),
    u64(cd.length), u64(cdAt)]));
  put(Buffer.concat([u32(0x07064b50), u32(0), u64(endAt), u32(1)]));
  put(Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(0xffff), u16(0xffff), u32(0xffffffff), u32(0xffffffff), u16(0)]));
  fs.closeSync(fd);
}

// The metadata of a crate of one project, `name`, whose experiments are
// { id (a folder, "exp/"), files: [{ name, ...more of the File entity }],
// ...more of the Dataset entity }.
export function elnCrate(name, experiments) {
  return {
    '@context': 'https://w3id.org/ro/crate/1.1/context',
    '@graph': [
      { '@id': 'ro-crate-metadata.json', '@type': 'CreativeWork', about: { '@id': './' } },
      { '@id': './', '@type': 'Dataset', name, hasPart: experiments.map((e) => ({ '@id': e.id })) },
      ...experiments.flatMap(({ id, files = [], ...fields }) => [
        { '@id': id, '@type': 'Dataset', ...fields, ...(files.length ? { hasPart: files.map((f) => ({ '@id': `${id}${f.name}` })) } : {}) },
        ...files.map(({ name: file, ...more }) => ({ '@id': `${id}${file}`, '@type': 'File', name: file, ...more })),
      ]),
    ],
  };
}

// The metadata file of a crate of one project with one experiment holding
// `files` (names below "exp/").
export function crateFor(files) {
  const experiment = { id: 'exp/', name: 'Gel', genre: 'WB', temporalCoverage: '2026-11-13', text: 'record', files: files.map((name) => ({ name })) };
  return Buffer.from(JSON.stringify(elnCrate('Lab', [experiment])));
}

// Every entry of the ZIP `file`, folders too (empty, named with their "/"),
// by name, in the order they stand.
export function readZip(file) {
  return new Promise((done, failed) => {
    yauzl.open(file, { lazyEntries: true }, (err, zip) => {
      if (err) return failed(err);
      const out = new Map();
      zip.on('entry', (entry) => zip.openReadStream(entry, (e, stream) => {
        if (e) return failed(e);
        const chunks = [];
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', () => {
          out.set(entry.fileName, Buffer.concat(chunks));
          zip.readEntry();
        });
      }));
      zip.on('end', () => done(out));
      zip.on('error', failed);
      zip.readEntry();
    });
  });
}
