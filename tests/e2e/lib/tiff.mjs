// Image files as instruments write them, made byte by byte for the tests.

// A baseline grey TIFF, uncompressed, one strip per page; `pages` holds one
// function (x, y) -> sample per page.
export function tiff(width, height, bits, pages) {
  const bytes = bits / 8;
  const strip = width * height * bytes;
  const padded = strip + (strip % 2);
  const ifdSize = 2 + 9 * 12 + 4;
  const out = Buffer.alloc(8 + pages.length * (padded + ifdSize));
  out.write('II', 0, 'latin1');
  out.writeUInt16LE(42, 2);
  let at = 8;
  let link = 4; // where the offset of the next directory goes
  for (const sample of pages) {
    const data = at;
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const v = sample(x, y);
        const o = data + (y * width + x) * bytes;
        if (bytes === 2) out.writeUInt16LE(v, o);
        else out.writeUInt8(v, o);
      }
    }
    const ifd = data + padded;
    out.writeUInt32LE(ifd, link);
    const tags = [[256, 4, width], [257, 4, height], [258, 3, bits], [259, 3, 1], [262, 3, 1],
      [273, 4, data], [277, 3, 1], [278, 4, height], [279, 4, strip]];
    out.writeUInt16LE(tags.length, ifd);
    tags.forEach(([tag, type, value], i) => {
      const e = ifd + 2 + i * 12;
      out.writeUInt16LE(tag, e);
      out.writeUInt16LE(type, e + 2);
      out.writeUInt32LE(1, e + 4);
      if (type === 3) out.writeUInt16LE(value, e + 8);
      else out.writeUInt32LE(value, e + 8);
    });
    link = ifd + 2 + tags.length * 12;
    out.writeUInt32LE(0, link);
    at = link + 4;
  }
  return out;
}
