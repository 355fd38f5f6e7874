// Trusted time stamps on signatures. With a timestamp authority set (its
// address and the file of its certificates the user trusts, kept for this
// installation), each new signature is sent to it (timestamp_signature) and
// the token the host checked is kept on the signature:
//   sig.tsa = { state: 'pending', error? } until it is had, then
//   sig.tsa = { state: 'done', url, token, nonce, time }
// A signature made offline, or while the authority failed, stays pending and
// is asked for again at start and every few minutes.

import { T } from '../platform/host.js';
import { KINDS, failureKind, failureText } from '../platform/failure.js';
import { esc } from '../ui/display.js';
import { openModal, closeModal, toast } from '../ui/dialogs.js';
import { state } from '../model/model.js';
import { persist } from '../store/store.js';
import { render } from '../views/views.js';
import { tsaSettings, setTsaSettings } from '../store/tsa_settings.js';

export { tsaSettings, setTsaSettings };

export const RETRY_MS = 5 * 60 * 1000;

// Every signature of the document still waiting for its stamp.
export function pendingSignatures(doc = state) {
  const out = [];
  for (const p of doc.projects || []) {
    for (const e of p.experiments || []) {
      for (const s of e.signatures || []) if (s?.tsa?.state === 'pending') out.push({ exp: e, signature: s });
      for (const note of e.addenda || []) for (const s of note.signatures || []) if (s?.tsa?.state === 'pending') out.push({ exp: e, signature: s });
    }
  }
  return out;
}

// Marks a new signature as waiting for its stamp when an authority is set.
export function awaitStamp(signature) {
  if (tsaSettings() && !signature.tsa) signature.tsa = { state: 'pending' };
  return signature;
}

let asking = null;

// Asks for every pending stamp, one after another; how many were had.
export function stampPending(doc = state) {
  if (asking) return asking;
  const settings = tsaSettings();
  const waiting = pendingSignatures(doc);
  if (!settings || !waiting.length || !T.on) return Promise.resolve(0);
  asking = (async () => {
    let had = 0;
    const touched = new Set();
    for (const { exp, signature } of waiting) {
      try {
        const got = await T.invoke('timestamp_signature', { url: settings.url, trustFile: settings.trustFile, signature });
        signature.tsa = { state: 'done', ...got };
        had += 1;
      } catch (err) {
        signature.tsa = { state: 'pending', error: failureText(err) };
        // The authority is not there now: the others wait for the next round.
        if (failureKind(err) === KINDS.unavailable) {
          touched.add(exp);
          break;
        }
      }
      touched.add(exp);
    }
    if (touched.size) {
      persist(...touched);
      render();
    }
    return had;
  })().finally(() => {
    asking = null;
  });
  return asking;
}

let timer = null;

// At start and every RETRY_MS after.
export function keepStamping() {
  if (timer) return;
  void stampPending();
  timer = setInterval(() => void stampPending(), RETRY_MS);
}

export function openTimestampSettings() {
  const kept = tsaSettings() || { url: '', trustFile: '' };
  const body = '<p class="hint">设置时间戳服务后，每个签名都会向它申请 RFC 3161 可信时间戳；离线时先保留签名，稍后再申请。</p>'
    + `<div class="field"><label for="tsa-url">时间戳服务地址</label><input type="text" id="tsa-url" name="url" value="${esc(kept.url)}" placeholder="https://" autocomplete="off"></div>`
    + `<div class="field"><label for="tsa-trust">信任的时间戳证书（PEM 文件）</label><input type="text" id="tsa-trust" name="trust" value="${esc(kept.trustFile)}" autocomplete="off"></div>`;
  const foot = '<button type="button" class="btn" data-close>取消</button><button type="button" class="btn" data-clear>不使用时间戳</button>'
    + '<button type="button" class="btn primary" data-ok>保存</button>';
  openModal('时间戳服务', body, foot, (bodyEl, footEl) => {
    footEl.querySelector('[data-clear]').addEventListener('click', () => {
      setTsaSettings(null);
      closeModal();
      toast('已停用时间戳服务');
    });
    footEl.querySelector('[data-ok]').addEventListener('click', () => {
      const url = bodyEl.querySelector('[name="url"]').value.trim();
      const trustFile = bodyEl.querySelector('[name="trust"]').value.trim();
      if (!/^https?:\/\//.test(url) || !trustFile) {
        toast('请填写以 http:// 或 https:// 开头的地址和证书文件', 'warn');
        return;
      }
      setTsaSettings({ url, trustFile });
      closeModal();
      toast('已保存时间戳服务');
      void stampPending();
    });
  });
}
