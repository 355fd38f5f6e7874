// Signatures on an experiment. An author's signature covers the experiment's
// state when it was made (every field, its body, notes, title, date, template
// and the SHA-256 of each archived file; the host writes it out canonically,
// core/sign/signed_record.h) and locks it: the record takes no more edits,
// and what is learnt later goes into an addendum, a dated note of its own
// that can be signed too. A witness countersigns the same state.
//
//   exp.signatures: [{ by, keyId, installation, role: 'author'|'witness', at, digest, sig, parts }]
//   exp.addenda:    [{ id, at, by, text, signatures }]
//
// Both are structure, not record (NOT_RECORD in versions.js): a signature is
// no edit, and an addendum is never changed once added.

import { recordState } from './versions.js';
import { uid } from './model.js';

export const LOCKED_TEXT = '这条记录已签名并锁定，不能再修改；要补充内容，请添加补记';

const baseName = (path) => String(path || '').split('/').pop();

export const isSigned = (exp) => (exp?.signatures || []).some((s) => s?.role === 'author');

export const signedBy = (target, keyId) => !!keyId && (target?.signatures || []).some((s) => s?.keyId === keyId);

// What a signature on `exp` covers, as sign_experiment and verify_signatures take it.
export function signedSubject(project, exp) {
  const files = (exp.files || []).filter((f) => f?.path).map((f) => {
    const file = { name: f.name || baseName(f.path), path: f.path };
    if (f.sha256) file.sha256 = f.sha256;
    return file;
  });
  return { project: project.code, experiment: exp.id, template: exp.typeKey || '', record: recordState(exp, 'experiment'), files };
}

// What a signature on an addendum covers: the note and when it was written.
export function addendumSubject(project, exp, note) {
  return {
    project: project.code,
    experiment: `${exp.id}/${note.id}`,
    template: 'addendum',
    record: { at: note.at, by: note.by?.name || '', text: note.text },
    files: [],
  };
}

// Keeps a signature the host made; files archived before hashing get the
// digest the host took of them for it.
export function addSignature(exp, signature, digests = [], note = null) {
  for (const d of digests) {
    const file = (exp.files || []).find((f) => f.path === d.path);
    if (file && !file.sha256) file.sha256 = d.sha256;
  }
  const target = note || exp;
  if (!Array.isArray(target.signatures)) target.signatures = [];
  target.signatures.push(signature);
  return signature;
}

export function addAddendum(exp, text, now = Date.now(), by = {}) {
  const note = { id: uid('ad'), at: now, by, text: String(text), signatures: [] };
  if (!Array.isArray(exp.addenda)) exp.addenda = [];
  exp.addenda.push(note);
  return note;
}

// Every signed experiment and addendum of `projects`, as verify_signatures takes them.
export function signatureItems(projects) {
  const items = [];
  for (const p of projects) {
    for (const e of p.experiments || []) {
      if ((e.signatures || []).length) {
        items.push({ project: p.code, experiment: e.id, subject: signedSubject(p, e), signatures: e.signatures });
      }
      for (const note of e.addenda || []) {
        if ((note.signatures || []).length) {
          items.push({ project: p.code, experiment: `${e.id}/${note.id}`, subject: addendumSubject(p, e, note), signatures: note.signatures });
        }
      }
    }
  }
  return items;
}
