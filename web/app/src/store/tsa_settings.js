// The timestamp authority this installation asks (editor/timestamps.js): its
// address and the PEM file of the certificates the user trusts for it.

const KEY = 'pellum-lab:tsa';

export function tsaSettings() {
  try {
    const kept = JSON.parse(globalThis.localStorage?.getItem(KEY) || 'null');
    if (kept && typeof kept.url === 'string' && kept.url && typeof kept.trustFile === 'string' && kept.trustFile) return kept;
  } catch { /* nothing kept, or not readable: no authority */ }
  return null;
}

export function setTsaSettings(next) {
  if (next) globalThis.localStorage?.setItem(KEY, JSON.stringify({ url: next.url, trustFile: next.trustFile }));
  else globalThis.localStorage?.removeItem(KEY);
}
