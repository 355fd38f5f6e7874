// Two texts compared word by word, for the versions dialog. Words are found by
// the engine's word segmenter, which splits Chinese (written without spaces)
// into its words and keeps a number such as 23.1 whole; every run of white
// space and every mark is a word of its own, so a change of line breaks or
// spacing is shown too. Without a segmenter, words are runs of letters and
// digits, and each Chinese character is one.

import { diffArrays } from 'diff';

const segmenter = typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function'
  ? new Intl.Segmenter('zh', { granularity: 'word' })
  : null;

// A comparison taking longer than this gives up: the two texts are shown as
// one deletion and one insertion.
const DIFF_TIMEOUT_MS = 300;

const FALLBACK_WORD = /[\p{L}\p{N}_]+(?:[.,][\p{N}]+)*|\s+|[\s\S]/gu;
const CJK = /^[\u2e80-\u9fff\uf900-\ufaff]/u;

export function words(text) {
  if (segmenter) return Array.from(segmenter.segment(text), (s) => s.segment);
  const out = [];
  for (const m of text.matchAll(FALLBACK_WORD)) {
    if (CJK.test(m[0])) out.push(...Array.from(m[0]));
    else out.push(m[0]);
  }
  return out;
}

// [{ text, kind: 'same' | 'del' | 'ins' }], deletions before insertions.
export function wordDiff(before, after) {
  const a = String(before ?? '');
  const b = String(after ?? '');
  if (a === b) return a ? [{ text: a, kind: 'same' }] : [];
  const parts = diffArrays(words(a), words(b), { timeout: DIFF_TIMEOUT_MS });
  if (!parts) {
    const out = [];
    if (a) out.push({ text: a, kind: 'del' });
    if (b) out.push({ text: b, kind: 'ins' });
    return out;
  }
  const out = [];
  for (const p of parts) {
    const kind = p.added ? 'ins' : p.removed ? 'del' : 'same';
    const last = out[out.length - 1];
    const text = p.value.join('');
    if (last && last.kind === kind) last.text += text;
    else out.push({ text, kind });
  }
  return out;
}
