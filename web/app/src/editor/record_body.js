// The record editor's body: a tall text area for the record's Markdown with a
// toolbar (heading, bold, italic, list, checklist, table, link, image), a
// preview in its place at the press of "预览", Ctrl+B and Ctrl+I around the
// selection, Ctrl+S to save, and a spreadsheet range pasted as a table. The
// image button lists the experiment's archived images by archive name and
// writes the chosen one as ![original name](archive name).

import { esc } from '../ui/display.js';
import { modalGeneration } from '../ui/dialogs.js';
import { L, translate } from '../ui/text.js';
import { renderRecord } from '../records/markdown.js';
import { pastedTable } from '../records/paste_table.js';
import { thumbURL } from '../store/store.js';

const TOOLS = [
  ['heading', '小标题', 'H'],
  ['bold', '粗体 (Ctrl+B)', 'B'],
  ['italic', '斜体 (Ctrl+I)', 'I'],
  ['list', '列表', '•'],
  ['task', '清单', '☑'],
  ['table', '插入表格', '▦'],
  ['link', '插入链接', '↗'],
  ['image', '插入图片', '▣'],
];

const imageFiles = (exp) => (exp?.files || []).filter((f) => f && f.cat === 'img' && f.name);

// The body field's control: the toolbar, the text area and the preview.
export function recordBodyHTML(id, body, placeholder) {
  const tools = TOOLS.map(([key, label, glyph]) => `<button type="button" class="md-tool md-${key}" data-md="${key}" title="${label}" aria-label="${label}"><span aria-hidden="true">${glyph}</span></button>`).join('');
  return '<div class="rec-editor">'
    + `<div class="md-bar" role="toolbar" aria-label="格式" aria-controls="${id}">${tools}<span class="spacer"></span>`
    + '<button type="button" class="md-tool md-preview-btn" data-md-preview aria-pressed="false">预览</button></div>'
    + `<div class="md-images" data-md-images hidden></div>`
    + `<textarea id="${id}" name="body" class="tall md-text" spellcheck="false"${placeholder ? ` placeholder="${esc(placeholder)}"` : ''}>${esc(body)}</textarea>`
    + '<div class="rec-md md-preview" data-md-preview-box data-noi18n hidden></div>'
    + '</div>';
}

// An archive name as a link destination: in angle brackets when it holds
// anything a bare destination may not.
export function imageMarkdown(file) {
  const alt = String(file.origName || file.name).replace(/\.[^.]+$/, '').replace(/[[\]\\]/g, '\\$&');
  const name = /^[\w.\-()]+$/.test(file.name) && !/[()]/.test(file.name) ? file.name : `<${file.name.replace(/[<>]/g, '')}>`;
  return `![${alt}](${name})`;
}

// Replaces the selection with `text` as typing would (kept in the undo history
// where the engine allows), selecting [from, to) of it afterwards.
function insert(area, text, from = text.length, to = from) {
  const start = area.selectionStart;
  area.focus();
  const doc = area.ownerDocument;
  let done = false;
  try {
    done = !!doc?.execCommand?.('insertText', false, text);
  } catch {
    done = false;
  }
  if (!done) {
    area.setRangeText(text, start, area.selectionEnd, 'end');
    const Input = doc?.defaultView?.Event || Event;
    area.dispatchEvent(new Input('input', { bubbles: true }));
  }
  area.setSelectionRange(start + from, start + to);
}

function wrap(area, before, after, placeholder) {
  const sel = area.value.slice(area.selectionStart, area.selectionEnd);
  const inner = sel || L(placeholder);
  insert(area, before + inner + after, before.length, before.length + inner.length);
}

// Puts `prefix` before every line the selection touches.
function prefixLines(area, prefix) {
  const v = area.value;
  const start = v.lastIndexOf('\n', area.selectionStart - 1) + 1;
  let end = v.indexOf('\n', area.selectionEnd > area.selectionStart ? area.selectionEnd - 1 : area.selectionEnd);
  if (end < 0) end = v.length;
  const lines = v.slice(start, end).split('\n').map((l) => prefix + l).join('\n');
  area.setSelectionRange(start, end);
  insert(area, lines);
}

// A block (a table) on lines of its own, a blank line before and after.
function insertBlock(area, block, from, to) {
  const before = area.value.slice(0, area.selectionStart);
  const after = area.value.slice(area.selectionEnd);
  let lead = '';
  if (before && !before.endsWith('\n\n')) lead = before.endsWith('\n') ? '\n' : '\n\n';
  let tail = '\n\n';
  if (!after.trim()) tail = after ? '' : '\n';
  else if (after.startsWith('\n\n')) tail = '';
  else if (after.startsWith('\n')) tail = '\n';
  const text = lead + block + tail;
  // The caret goes after the block, unless part of it is to be typed over.
  if (from === undefined) insert(area, text);
  else insert(area, text, lead.length + from, lead.length + (to ?? from));
}

function tableTemplate() {
  const c1 = L('列 1');
  const c2 = L('列 2');
  return `| ${c1} | ${c2} |\n| --- | --- |\n|  |  |`;
}

export function applyTool(area, key) {
  switch (key) {
    case 'heading': prefixLines(area, '## '); break;
    case 'bold': wrap(area, '**', '**', '粗体'); break;
    case 'italic': wrap(area, '*', '*', '斜体'); break;
    case 'list': prefixLines(area, '- '); break;
    case 'task': prefixLines(area, '- [ ] '); break;
    case 'table': {
      const t = tableTemplate();
      insertBlock(area, t, 2, 2 + L('列 1').length);
      break;
    }
    case 'link': {
      const sel = area.value.slice(area.selectionStart, area.selectionEnd);
      const text = sel || L('链接文字');
      const url = 'https://';
      const s = `[${text}](${url})`;
      insert(area, s, text.length + 3, text.length + 3 + url.length);
      break;
    }
    default: break;
  }
}

// Image addresses of a file kept in the page: its cached object URL.
const pageImageSrc = (file) => (file.path ? undefined : thumbURL(file));

function imagesHTML(exp) {
  const files = imageFiles(exp);
  if (!files.length) return '<div class="hint">本实验还没有归档图片，先把图片拖进实验卡片。</div>';
  return `<div class="md-images-h">${esc('插入图片')}</div><div class="md-images-list">${files.map((f) => `<button type="button" class="md-image" data-md-insert="${esc(f.id)}" title="${esc(f.origName || '')}"><span class="mono" data-noi18n>${esc(f.name)}</span></button>`).join('')}</div>`;
}

// Binds the body's controls. `exp()` gives the experiment as it is now;
// `save()` does what the dialog's save button does.
export function mountRecordBody(bodyEl, footEl, exp, { save }) {
  const area = bodyEl.querySelector('textarea[name="body"]');
  const bar = bodyEl.querySelector('.md-bar');
  const box = bodyEl.querySelector('[data-md-preview-box]');
  const images = bodyEl.querySelector('[data-md-images]');
  const toggle = bodyEl.querySelector('[data-md-preview]');
  if (!area || !bar) return;
  const showPreview = (on) => {
    toggle.setAttribute('aria-pressed', String(on));
    toggle.classList.toggle('is-on', on);
    if (on) box.innerHTML = renderRecord(area.value, exp(), { open: false, imageSrc: pageImageSrc });
    box.hidden = !on;
    area.hidden = on;
    for (const b of bar.querySelectorAll('[data-md]')) b.disabled = on;
    if (!on) area.focus();
  };
  bar.addEventListener('click', (ev) => {
    if (ev.target.closest('[data-md-preview]')) {
      showPreview(box.hidden);
      return;
    }
    const key = ev.target.closest('[data-md]')?.dataset.md;
    if (!key) return;
    if (key === 'image') {
      images.hidden = !images.hidden;
      if (!images.hidden) {
        images.innerHTML = imagesHTML(exp());
        translate(images);
      }
      return;
    }
    applyTool(area, key);
  });
  images.addEventListener('click', (ev) => {
    const id = ev.target.closest('[data-md-insert]')?.dataset.mdInsert;
    const file = id && imageFiles(exp()).find((f) => f.id === id);
    if (!file) return;
    images.hidden = true;
    insertBlock(area, imageMarkdown(file));
  });
  area.addEventListener('keydown', (ev) => {
    if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.shiftKey || ev.isComposing) return;
    const k = ev.key.toLowerCase();
    if (k === 'b' || k === 'i') {
      ev.preventDefault();
      applyTool(area, k === 'b' ? 'bold' : 'italic');
    }
  });
  area.addEventListener('paste', (ev) => {
    const table = pastedTable(ev.clipboardData);
    if (!table) return;
    ev.preventDefault();
    insertBlock(area, table);
  });
  // On the dialog's frame, which outlives this dialog: a later dialog's keys
  // find the handler stale and take it away.
  const mine = modalGeneration();
  const onSaveKey = (ev) => {
    if (modalGeneration() !== mine) {
      bodyEl.removeEventListener('keydown', onSaveKey);
      footEl?.removeEventListener('keydown', onSaveKey);
      return;
    }
    if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && !ev.shiftKey && ev.key.toLowerCase() === 's') {
      ev.preventDefault();
      save();
    }
  };
  bodyEl.addEventListener('keydown', onSaveKey);
  footEl?.addEventListener('keydown', onSaveKey);
}
