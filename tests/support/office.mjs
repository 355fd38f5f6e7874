// LibreOffice, headless, as a reader of the Office files the program writes:
// converts `file` to `format` (only the output's filter is named: the input's
// kind is LibreOffice's own guess, as when a user opens the file) and answers
// the converted text. Each call has a profile of its own, so parallel tests
// never share LibreOffice's lock.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

// CSV is written in UTF-8 (character set 76), comma-separated, quoted with ".
const OUTPUT = { csv: 'csv:Text - txt - csv (StarCalc):44,34,76', txt: 'txt:Text (encoded):UTF8' };

export function officeConverted(file, format) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-office-'));
  try {
    execFileSync('soffice', ['--headless', '--norestore', `-env:UserInstallation=file://${dir}/profile`,
      '--convert-to', OUTPUT[format] || format, '--outdir', dir, file], { stdio: 'pipe', env: { ...process.env, HOME: dir }, timeout: 120000 });
    const out = path.join(dir, `${path.basename(file, path.extname(file))}.${format}`);
    return fs.readFileSync(out, 'utf8').replace(/^\uFEFF/, '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
