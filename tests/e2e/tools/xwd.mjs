// Reads a window dump written by `xwd` (ZPixmap, 24 or 32 bits per pixel), so
// a test can look at what the X server shows, the native menu bar included.
import { execFileSync } from 'node:child_process';

export function parseXwd(buffer) {
  const field = (i) => buffer.readUInt32BE(i * 4);
  const header = {
    headerSize: field(0), format: field(2), width: field(4), height: field(5), byteOrder: field(7),
    bitsPerPixel: field(11), bytesPerLine: field(12), red: field(14), green: field(15), blue: field(16), ncolors: field(19),
  };
  if (header.format !== 2) throw new Error(`not a ZPixmap dump (format ${header.format})`);
  if (header.bitsPerPixel !== 32 && header.bitsPerPixel !== 24) throw new Error(`${header.bitsPerPixel} bits per pixel`);
  const data = header.headerSize + header.ncolors * 12;
  const shift = (mask) => (mask ? Math.log2(mask & -mask) : 0);
  const bytes = header.bitsPerPixel / 8;
  const pixel = (x, y) => {
    const at = data + y * header.bytesPerLine + x * bytes;
    let v = 0;
    for (let k = 0; k < bytes; k += 1) {
      const b = buffer[at + k];
      v = header.byteOrder === 0 ? v + b * 2 ** (8 * k) : v * 256 + b;
    }
    return [header.red, header.green, header.blue].map((mask) => (v & mask) >>> shift(mask));
  };
  return { width: header.width, height: header.height, pixel };
}

// The window's contents as the X server has them now.
export function dumpWindow(windowId) {
  return parseXwd(execFileSync('xwd', ['-silent', '-id', String(windowId)], { maxBuffer: 64 * 1024 * 1024 }));
}

// Median luminance (0 to 255) of a rectangle.
export function medianLuminance(image, { x0, y0, x1, y1 }) {
  const values = [];
  for (let y = y0; y < Math.min(y1, image.height); y += 1) {
    for (let x = x0; x < Math.min(x1, image.width); x += 2) {
      const [r, g, b] = image.pixel(x, y);
      values.push(0.2126 * r + 0.7152 * g + 0.0722 * b);
    }
  }
  values.sort((a, b) => a - b);
  return values[Math.floor(values.length / 2)];
}
