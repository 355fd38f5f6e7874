// The program's version as the build sets it (cmake/Identity.cmake): CTest
// passes it as PELLUM_VERSION. Run by hand, npm's manifest stands in, which the
// identity_agrees test holds to the same value.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const manifest = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'package.json');

export const VERSION = process.env.PELLUM_VERSION || JSON.parse(fs.readFileSync(manifest, 'utf8')).version;

// The main window's title: "Pellum Lab v<version>".
export const TITLE = `Pellum Lab v${VERSION}`;

// A version the product site may offer that is newer than the running one,
// whatever the build sets: its first number one higher ("0.1.19" -> "1.0.0").
export const NEWER_VERSION = `${Number(VERSION.split('.')[0]) + 1}.0.0`;
