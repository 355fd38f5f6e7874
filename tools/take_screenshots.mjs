// Takes the AppStream screenshots from the real program (test build, under
// Xvfb) and writes them to data/screenshots/:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node tools/take_screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { launch, repoRoot, waitForWindow } from '../tests/e2e/lib/app.mjs';
import { dumpWindow } from '../tests/e2e/tools/xwd.mjs';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
};

function png(image) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(image.width, 0);
  ihdr.writeUInt32BE(image.height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const raw = Buffer.alloc((image.width * 3 + 1) * image.height);
  let at = 0;
  for (let y = 0; y < image.height; y += 1) {
    raw[at++] = 0;
    for (let x = 0; x < image.width; x += 1) for (const v of image.pixel(x, y)) raw[at++] = v;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const out = path.join(repoRoot, 'data', 'screenshots');
fs.mkdirSync(out, { recursive: true });
// The build checks that package.json states the program's version.
const { version } = JSON.parse(fs.readFileSync(path.join(repoRoot, 'package.json'), 'utf8'));
const app = await launch();
try {
  const win = await waitForWindow(`Pellum Lab v${version}`);
  const shots = [
    ['main-window.png', "localStorage.setItem('pellum-lab:lang', 'zh'); localStorage.setItem('pellum-lab:theme', 'light');"],
    ['main-window-dark-en.png', "localStorage.setItem('pellum-lab:lang', 'en'); localStorage.setItem('pellum-lab:theme', 'dark');"],
  ];
  for (const [name, settings] of shots) {
    await app.session.execute(`window.__old = true; ${settings} setTimeout(() => location.reload(), 0); return true;`);
    await app.session.waitFor('return !window.__old && document.readyState === "complete" && !document.getElementById("boot");');
    // The native parts follow once the page has told the host; give the frame time to paint.
    await new Promise((r) => setTimeout(r, 3000));
    fs.writeFileSync(path.join(out, name), png(dumpWindow(win)));
    console.log(path.join(out, name));
  }
} finally {
  await app.stop();
  app.cleanup();
}
