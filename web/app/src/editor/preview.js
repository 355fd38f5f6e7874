// The file preview, in its two forms: files archived on disk (read through
// the host) and files whose content is kept in the page.

import { catClass, clipText, esc, fmtSize, TITLE_LEN } from '../ui/display.js';
import { extOf } from '../model/archive.js';
import { openModal, modalGeneration, toast } from '../ui/dialogs.js';
import { warnFailure } from '../ui/notice.js';
import { findFile } from './edits.js';
import { T } from '../platform/host.js';
import { getBlob, thumbURL } from '../store/store.js';
import { translate } from '../ui/text.js';

export const PREVIEW_CHARS = 6000;
const TEXT_EXTS = ['csv', 'tsv', 'txt', 'md'];
const PAGE_TEXT_EXTS = [...TEXT_EXTS, 'json'];
const DOWNLOAD_URL_LIFE_MS = 4000;

const fileExt = (f) => (f.ext || extOf(f.name)).toLowerCase();

// What the dialog shows for a file: an image, a text box, or a fixed note.
export function previewKind(file, { onDisk, hasContent = true }) {
  const cat = catClass(file.cat);
  const ext = fileExt(file);
  if (onDisk) {
    if (cat === 'img') return { kind: 'img' };
    if (cat === 'doc' || cat === 'sheet') {
      return TEXT_EXTS.includes(ext) ? { kind: 'text' }
        : { kind: 'note', note: 'Office / PDF 文件不做文本预览，可在文件夹中直接用本地软件打开。' };
    }
    return { kind: 'note', note: '该类型暂不支持在线预览，可在文件夹中直接用本地软件打开。' };
  }
  if (!hasContent) return { kind: 'note', note: '该文件只在归档索引中，未保存内容。' };
  if (cat === 'img') return { kind: 'img' };
  if (PAGE_TEXT_EXTS.includes(ext)) return { kind: 'text' };
  if (cat === 'doc' || cat === 'sheet') return { kind: 'note', note: 'Office / PDF 文件不做在线预览，可下载后用本地软件打开。' };
  return { kind: 'note', note: '该类型暂不支持在线预览，可下载后用本地软件打开。' };
}

// The first 6000 characters, counted in code points so a cut never splits a pair.
export function previewText(text) {
  const s = String(text ?? '');
  if (s.length <= PREVIEW_CHARS) return s;
  return Array.from(s).slice(0, PREVIEW_CHARS).join('');
}

export function decodeText(buffer) {
  const text = new TextDecoder('utf-8').decode(buffer);
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

function metaHTML(file, exp, path) {
  const lines = [
    `<div><span data-noi18n>${esc(file.name)}</span> · ${esc(fmtSize(file.size))}</div>`,
    `<div>原名 ${esc(file.origName)} · 归入 ${esc(clipText(exp.title, TITLE_LEN))}</div>`,
  ];
  if (path) lines.push(`<div data-noi18n>${esc(path)}</div>`);
  if (file.sha256) {
    lines.push(`<div class="preview-sha">SHA-256 <code data-noi18n title="${esc(file.sha256)}">${esc(shortDigest(file.sha256))}</code>`
      + ' <button type="button" class="link" data-copy-sha>复制</button></div>');
  }
  return `<div class="preview-meta">${lines.join('')}</div>`;
}

// The first and last eight hex digits: enough to compare by eye.
export function shortDigest(sha256) {
  const s = String(sha256 ?? '');
  return s.length > 20 ? `${s.slice(0, 8)}…${s.slice(-8)}` : s;
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand?.('copy') ?? false;
    area.remove();
    return ok;
  }
}

function bindDigestCopy(bodyEl, file) {
  bodyEl.querySelector('[data-copy-sha]')?.addEventListener('click', async () => {
    if (await copyText(file.sha256)) toast('已复制 SHA-256');
  });
}

const TEXT_BOX = '<pre class="pre-box preview-text" data-noi18n></pre>';
const CLOSE = '<button type="button" class="btn" data-close>关闭</button>';

// Fills a text preview's box when its answer arrives, but only while the
// dialog that asked is still the one open: a late answer for a closed or
// replaced preview is dropped instead of landing in the newer dialog.
export function fillLater(generation, box, text) {
  if (!box || modalGeneration() !== generation) return false;
  box.textContent = previewText(text);
  return true;
}

function bodyFor(kind, imgSrc) {
  if (kind.kind === 'img') return `<img class="preview-img" src="${esc(imgSrc)}" alt="">`;
  if (kind.kind === 'text') return TEXT_BOX;
  return `<p class="preview-note">${esc(kind.note)}</p>`;
}

// The image line of the meta block: size in pixels, bits per sample, pages.
export function imageMetaHTML(info) {
  const n = (v) => (Number.isInteger(v) && v > 0 ? v : null);
  const [w, h, bits, pages] = [n(info?.width), n(info?.height), n(info?.bits), n(info?.pages)];
  if (!w || !h) return '';
  const parts = [`<span>${w} × ${h}</span>`];
  if (bits) parts.push(`<span>${bits} 位</span>`);
  if (pages) parts.push(`<span>${pages} 页</span>`);
  return `<div class="preview-dims">${parts.join(' · ')}</div>`;
}

export function pageLabel(page, pages) {
  return `第 ${page} / ${pages} 页`;
}

const PAGER = '<div class="preview-pager" hidden>'
  + '<button type="button" class="btn" data-page="-1">上一页</button>'
  + '<span class="preview-page"></span>'
  + '<button type="button" class="btn" data-page="1">下一页</button></div>';
const UNDECODABLE = '无法解码该图片，可在文件夹中直接用本地软件打开。';

// A disk image is shown as the host's preview copy (any format it decodes,
// never the whole original), with its size, depth and pages once the host has
// read them, and paging through multi-page files.
function mountDiskImage(file, bodyEl, generation) {
  const img = bodyEl.querySelector('.preview-img');
  if (!img) return;
  img.addEventListener('error', () => {
    if (modalGeneration() !== generation || !img.isConnected) return;
    const note = document.createElement('p');
    note.className = 'preview-note';
    note.textContent = UNDECODABLE;
    img.replaceWith(note);
    bodyEl.querySelector('.preview-pager')?.remove();
    translate(note);
  });
  const infoURL = T.imageInfo(file.path);
  if (!infoURL) return;
  fetch(infoURL)
    .then((response) => (response.ok ? response.json() : null))
    .then((info) => {
      if (!info || modalGeneration() !== generation) return;
      const meta = bodyEl.querySelector('.preview-meta');
      const line = imageMetaHTML(info);
      if (meta && line) {
        meta.children[1]?.insertAdjacentHTML('afterend', line);
        translate(meta.querySelector('.preview-dims'));
      }
      if (info.pages > 1) mountPager(file, bodyEl, img, info.pages);
    }, () => {});
}

function mountPager(file, bodyEl, img, pages) {
  const pager = bodyEl.querySelector('.preview-pager');
  if (!pager) return;
  let page = 1;
  const show = () => {
    const label = pager.querySelector('.preview-page');
    label.textContent = pageLabel(page, pages);
    translate(pager);
    pager.querySelector('[data-page="-1"]').disabled = page <= 1;
    pager.querySelector('[data-page="1"]').disabled = page >= pages;
  };
  pager.addEventListener('click', (ev) => {
    const step = Number(ev.target?.closest?.('[data-page]')?.dataset.page);
    if (!step || page + step < 1 || page + step > pages) return;
    page += step;
    img.src = T.preview(file.path, page);
    show();
  });
  pager.hidden = false;
  show();
}

function previewOnDisk(file, exp) {
  const kind = previewKind(file, { onDisk: true });
  const drawing = fileExt(file) === 'svg';
  const hostCopy = kind.kind === 'img' && !drawing;
  let src = '';
  if (kind.kind === 'img') src = drawing ? T.src(file.path) : T.preview(file.path, 1);
  const body = bodyFor(kind, src) + (hostCopy ? PAGER : '') + metaHTML(file, exp, file.path);
  const foot = `${CLOSE}<button type="button" class="btn primary" data-reveal>在文件夹中显示</button>`;
  let box = null;
  let bodyRef = null;
  const generation = openModal('文件预览', body, foot, (bodyEl, footEl) => {
    box = bodyEl.querySelector('.preview-text');
    bindDigestCopy(bodyEl, file);
    bodyRef = bodyEl;
    footEl.querySelector('[data-reveal]').addEventListener('click', () => {
      T.invoke('reveal', { path: file.path }).catch(warnFailure);
    });
  });
  if (hostCopy && generation != null) mountDiskImage(file, bodyRef, generation);
  if (kind.kind !== 'text' || generation == null) return;
  T.invoke('read_text', { path: file.path }).then(
    (text) => fillLater(generation, box, text),
    () => {},
  );
}

async function previewInPage(file, exp) {
  const generation = modalGeneration();
  const blob = await getBlob(file.id);
  // Another dialog opened while the content was read: this preview is stale.
  if (modalGeneration() !== generation) return;
  const kind = previewKind(file, { onDisk: false, hasContent: !!blob });
  // The thumbnail's cached object URL: the content is in the blob map now.
  const url = kind.kind === 'img' ? thumbURL(file) || URL.createObjectURL(blob) : '';
  const foot = blob ? `${CLOSE}<button type="button" class="btn primary" data-download>下载文件</button>` : CLOSE;
  let box = null;
  const opened = openModal('文件预览', bodyFor(kind, url) + metaHTML(file, exp, ''), foot, (bodyEl, footEl) => {
    box = bodyEl.querySelector('.preview-text');
    bindDigestCopy(bodyEl, file);
    footEl.querySelector('[data-download]')?.addEventListener('click', () => download(blob, file.name));
  });
  if (kind.kind === 'text' && opened != null) {
    blob.arrayBuffer().then((buf) => fillLater(opened, box, decodeText(buf)), () => {});
  }
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFE_MS);
}

// How the host reports a download it saved (or could not save); a download
// cancelled in the save dialog reports nothing.
export function downloadNotice(event) {
  if (event?.ok) return { text: `已保存到 ${event.path}`, kind: 'info' };
  return { text: `下载失败：${event?.error || ''}`, kind: 'warn' };
}

export function showDownload(event) {
  const { text, kind } = downloadNotice(event);
  toast(text, kind);
}

export function previewFile(fileId) {
  const found = findFile(fileId);
  if (!found) return;
  if (found.file.path) previewOnDisk(found.file, found.exp);
  else previewInPage(found.file, found.exp);
}
