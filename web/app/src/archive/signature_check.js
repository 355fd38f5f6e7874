// The signatures' part of "verify archive": every signature of every signed
// experiment and addendum is checked by the host against the key published in
// the archive folder and against the record as it stands; the report names
// each that fails and what changed.

import { T } from '../platform/host.js';
import { esc } from '../ui/display.js';
import { signatureItems } from '../model/signatures.js';
import { tsaSettings } from '../store/tsa_settings.js';

export const SIGNATURE_FAULTS = {
  changed: '签名之后被改动',
  badSignature: '签名不符',
  unknownKey: '公钥没有公布',
  malformed: '签名无法读取',
  timestamp: '时间戳不符',
};

// Null when nothing is signed; else the host's result for each signature.
export async function checkSignatures(projects, root) {
  const items = signatureItems(projects);
  if (!items.length || !root || !T.on) return null;
  const args = { root, items };
  const tsa = tsaSettings();
  if (tsa) args.trustFile = tsa.trustFile;
  return T.invoke('verify_signatures', args);
}

const partName = (part) => (part.startsWith('file:') ? part.slice(5) : part);

// `doc` names the experiments by their titles.
export function signatureReportHTML(results, doc) {
  if (!results) return '';
  const titles = new Map();
  for (const p of doc.projects || []) {
    for (const e of p.experiments || []) {
      titles.set(e.id, e.title);
      for (const note of e.addenda || []) titles.set(`${e.id}/${note.id}`, e.title);
    }
  }
  const failed = results.filter((r) => r.state !== 'valid' || r.timestamp === 'invalid');
  if (!failed.length) return `<p class="vf-signs">签名完好（${results.length} 个）</p>`;
  const rows = failed.map((r) => {
    const what = r.state === 'valid' ? SIGNATURE_FAULTS.timestamp : (SIGNATURE_FAULTS[r.state] || SIGNATURE_FAULTS.malformed);
    const changed = (r.changed || []).length
      ? ` <span>改动的部分：</span><span class="mono" data-noi18n>${esc(r.changed.map(partName).join(', '))}</span>` : '';
    const addendum = r.experiment.includes('/') ? ' <span>（补记）</span>' : '';
    return `<li class="vf-row vf-sign-bad"><span class="flag">${esc(what)}</span>`
      + `<span class="vf-name" data-noi18n>${esc(titles.get(r.experiment) || r.experiment)}</span>${addendum}${changed}</li>`;
  });
  return `<div class="vf-signs is-broken"><p>签名有问题（${failed.length} / ${results.length}）</p><ul class="vf-list">${rows.join('')}</ul></div>`;
}
