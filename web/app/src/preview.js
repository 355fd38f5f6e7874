// The file preview, in its two forms: files archived on disk (read through
// the host) and files whose content is kept in the page.

import { catClass, esc, fmtSize } from './display.js';
import { extOf } from './archive.js';
import { openModal, modalGeneration, toast } from './dialogs.js';
import { findFile } from './edits.js';
import { T } from './host.js';
import { getBlob, thumbURL } from './store.js';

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
    `<div>原名 ${esc(file.origName)} · 归入 ${esc(exp.title)}</div>`,
  ];
  if (path) lines.push(`<div data-noi18n>${esc(path)}</div>`);
  return `<div class="preview-meta">${lines.join('')}</div>`;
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

function previewOnDisk(file, exp) {
  const kind = previewKind(file, { onDisk: true });
  const body = bodyFor(kind, kind.kind === 'img' ? T.src(file.path) : '') + metaHTML(file, exp, file.path);
  const foot = `${CLOSE}<button type="button" class="btn primary" data-reveal>在文件夹中显示</button>`;
  let box = null;
  const generation = openModal('文件预览', body, foot, (bodyEl, footEl) => {
    box = bodyEl.querySelector('.preview-text');
    footEl.querySelector('[data-reveal]').addEventListener('click', () => {
      T.invoke('reveal', { path: file.path }).catch(() => {});
    });
  });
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

if (typeof window !== 'undefined') {
  window.labDownload = (event) => {
    const { text, kind } = downloadNotice(event);
    toast(text, kind);
  };
}

export function previewFile(fileId) {
  const found = findFile(fileId);
  if (!found) return;
  if (found.file.path) previewOnDisk(found.file, found.exp);
  else previewInPage(found.file, found.exp);
}
