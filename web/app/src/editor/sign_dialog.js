// Signing an experiment or one of its addenda, witnessing it, and writing an
// addendum. The passphrase is read from its field only for the one call that
// signs (sign_experiment) and the field is emptied at once; the page keeps no
// copy. The user's key is made by the host on the first signature, under the
// name and passphrase asked for then.

import { T } from '../platform/host.js';
import { KINDS, failureKind, failureText } from '../platform/failure.js';
import { esc, clipText, TITLE_LEN } from '../ui/display.js';
import { openModal, closeModal, toast } from '../ui/dialogs.js';
import { isEN } from '../ui/text.js';
import { state, audit, archiveRoot, findExp } from '../model/model.js';
import {
  LOCKED_TEXT, isSigned, signedBy, signedSubject, addendumSubject, addSignature, addAddendum,
} from '../model/signatures.js';
import { author } from '../store/author.js';
import { tsaSettings } from '../store/tsa_settings.js';
import { persist } from '../store/store.js';
import { render } from '../views/views.js';
import { awaitStamp, stampPending } from './timestamps.js';

const CANCEL = '<button type="button" class="btn" data-close>取消</button>';
const MIN_PASSPHRASE = 8;

const projectOf = (exp) => (state.projects || []).find((p) => (p.experiments || []).includes(exp)) || null;

const passField = (name, label) => `<div class="field"><label for="sig-${name}">${label}</label>`
  + `<input type="password" id="sig-${name}" name="${name}" autocomplete="off"></div>`;

// The dialog's body: who signs (or the name to make a key under) and the passphrase.
export function signBodyHTML({ identity, role, title, files, addendum = false }) {
  const what = addendum
    ? '<p class="sig-what"><span>签名这条补记：</span></p>'
    : `<p class="sig-what"><span>${role === 'witness' ? '见证签名：确认这条记录现在的内容' : '签名后记录锁定，不能再修改；之后的内容请写成补记'}</span></p>`;
  const subject = `<p class="sig-subject"><b data-noi18n>${esc(clipText(title, TITLE_LEN))}</b> <span>（${files} 个文件）</span></p>`;
  if (identity) {
    return `${what}${subject}<p class="sig-who"><span>签名人</span> <b data-noi18n>${esc(identity.name)}</b> `
      + `<span class="mono" data-noi18n>${esc(identity.keyId)}</span></p>${passField('passphrase', '签名口令')}`
      + '<div class="field-err" data-sig-err hidden></div>';
  }
  return `${what}${subject}<p class="hint">第一次签名：为你生成签名密钥，用口令加密保存在本机；公钥会放进数据目录，供共用这个目录的同事核验。口令不会被保存，忘记后无法找回。</p>`
    + `<div class="field"><label for="sig-name">签名人姓名</label><input type="text" id="sig-name" name="name" value="${esc(author().name || '')}" autocomplete="off"></div>`
    + passField('passphrase', '签名口令（至少 8 个字符）') + passField('again', '再输一次口令')
    + '<div class="field-err" data-sig-err hidden></div>';
}

// Why the typed values cannot be signed with, or ''.
export function signInputProblem(identity, { name, passphrase, again }) {
  if (!passphrase) return '请输入签名口令';
  if (identity) return '';
  if (!String(name || '').trim()) return '请填写签名人姓名';
  if (passphrase.length < MIN_PASSPHRASE) return '口令至少 8 个字符';
  if (passphrase !== again) return '两次输入的口令不一样';
  return '';
}

// Keeps the host's signature and journals it; `note` when an addendum was signed.
export function keepSignature(project, exp, reply, role, note = null) {
  const signature = addSignature(exp, awaitStamp(reply.signature), reply.files || [], note);
  const { parts, tsa, ...journalled } = signature;
  const whom = role === 'witness' ? (isEN() ? 'witness' : '见证') : (isEN() ? 'author' : '作者');
  const what = note ? (isEN() ? `${exp.title} (addendum)` : `${exp.title}（补记）`) : exp.title;
  audit('签名', `${what} · ${whom} · ${signature.by} · SHA-256 ${signature.digest}`, {
    project: project.id,
    experiment: exp.id,
    signature: { ...journalled, covers: note ? `addendum:${note.id}` : 'experiment' },
  });
  return signature;
}

// Signs `expId` (as its author when it is not signed yet, else as a witness),
// or its addendum `noteId`.
export async function openSignDialog(expId, noteId = '') {
  const exp = findExp(expId);
  const project = exp && projectOf(exp);
  if (!exp || !project) return;
  const note = noteId ? (exp.addenda || []).find((n) => n.id === noteId) : null;
  if (noteId && !note) return;
  if (!T.on) {
    toast('签名需要桌面程序', 'warn');
    return;
  }
  if (!archiveRoot) {
    toast('签名前请先选定数据目录', 'warn');
    return;
  }
  let identity = null;
  try {
    identity = await T.invoke('signing_identity', {});
  } catch (err) {
    toast(`无法读取签名密钥：${failureText(err)}`, 'warn');
    return;
  }
  const target = note || exp;
  const role = note ? 'author' : (isSigned(exp) ? 'witness' : 'author');
  if (identity && signedBy(target, identity.keyId)) {
    toast('你已经签过这条记录', 'warn');
    return;
  }
  const body = signBodyHTML({ identity, role, title: note ? note.text : exp.title, files: note ? 0 : (exp.files || []).length, addendum: !!note });
  const label = note ? '签名补记' : (role === 'witness' ? '见证签名' : '签名并锁定');
  const foot = `${CANCEL}<button type="button" class="btn primary" data-ok>${label}</button>`;
  openModal(label, body, foot, (bodyEl, footEl) => {
    const ok = footEl.querySelector('[data-ok]');
    const err = bodyEl.querySelector('[data-sig-err]');
    const say = (text) => {
      err.textContent = text;
      err.hidden = !text;
    };
    const field = (name) => bodyEl.querySelector(`[name="${name}"]`);
    ok.addEventListener('click', async () => {
      const typed = { name: field('name')?.value || '', passphrase: field('passphrase')?.value || '', again: field('again')?.value || '' };
      const problem = signInputProblem(identity, typed);
      if (problem) {
        say(problem);
        return;
      }
      for (const name of ['passphrase', 'again']) if (field(name)) field(name).value = '';
      ok.disabled = true;
      say('');
      const current = findExp(expId);
      if (current !== exp) {
        closeModal();
        return;
      }
      const args = {
        root: archiveRoot,
        subject: note ? addendumSubject(project, exp, note) : signedSubject(project, exp),
        role,
        passphrase: typed.passphrase,
        installation: author().inst || '',
      };
      if (!identity) args.name = typed.name.trim();
      typed.passphrase = '';
      typed.again = '';
      let reply;
      try {
        reply = await T.invoke('sign_experiment', args);
      } catch (error) {
        ok.disabled = false;
        say(failureKind(error) === KINDS.denied ? '口令不对，没有签名' : `签名失败：${failureText(error)}`);
        field('passphrase')?.focus();
        return;
      } finally {
        args.passphrase = '';
      }
      keepSignature(project, exp, reply, role, note);
      persist(exp);
      render();
      closeModal();
      toast(note ? '补记已签名' : (role === 'witness' ? '已见证签名' : '已签名并锁定'));
      void stampPending();
    });
  });
}

// A dated note added to a signed experiment; the record itself stays as it was signed.
export function openAddendum(expId) {
  const exp = findExp(expId);
  const project = exp && projectOf(exp);
  if (!exp || !project) return;
  const body = `<p class="hint">${esc(LOCKED_TEXT)}</p><div class="field"><label for="sig-addendum">补记内容</label>`
    + '<textarea id="sig-addendum" name="addendum" class="tall"></textarea></div>';
  const foot = `${CANCEL}<button type="button" class="btn primary" data-ok>添加补记</button>`;
  openModal('添加补记', body, foot, (bodyEl, footEl) => {
    footEl.querySelector('[data-ok]').addEventListener('click', () => {
      const text = bodyEl.querySelector('[name="addendum"]').value.trim();
      if (!text) return;
      const current = findExp(expId);
      if (current !== exp) {
        closeModal();
        return;
      }
      addAddendum(exp, text, Date.now(), author());
      audit('补记', `${exp.title} · ${clipText(text, TITLE_LEN)}`, { project: project.id, experiment: exp.id });
      persist(exp);
      render();
      closeModal();
      toast('补记已添加');
    });
  });
}

// The signatures of `expId` as a bundle another program checks (the signed
// bytes, each signature with its public key and its time stamp, the
// certificates trusted for the stamps, and the openssl commands), in a folder
// the user picks.
export async function exportSignatureBundle(expId) {
  const exp = findExp(expId);
  const project = exp && projectOf(exp);
  if (!exp || !project || !(exp.signatures || []).length) return;
  if (!T.on) {
    toast('签名需要桌面程序', 'warn');
    return;
  }
  try {
    const folder = await T.invoke('pick_folder');
    if (!folder) return;
    const name = `${project.code}_${exp.title}_签名包`.replace(/[\/\u0000-\u001f]+/g, '-');
    const trust = tsaSettings()?.trustFile;
    const path = await T.invoke('signature_bundle', {
      root: archiveRoot, folder, name, subject: signedSubject(project, exp), signatures: exp.signatures, ...(trust ? { trustFile: trust } : {}),
    });
    toast(`已导出签名包到 ${path}`);
  } catch (err) {
    toast(`导出签名包失败：${failureText(err)}`, 'warn');
  }
}
