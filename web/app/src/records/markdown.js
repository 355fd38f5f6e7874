// records/ — an experiment's record text as Markdown: its parse, its drawing
// and its plain text (this module), and turning pasted spreadsheet ranges into
// Markdown tables (paste_table.js). Below the store and the views, above ui/:
// the views draw records with it, the editor previews and writes them, the
// exports and the search read them.
//
// A record's body is a string of CommonMark with the GitHub tables, task
// lists ("- [ ] to do", "- [x] done") and strikethrough ("~~no~~"). A line
// break is kept as a break (`breaks`), so a record written as plain text
// before reads as it did, line for line. Raw HTML is never markup: it shows as
// the text it is, except a bare "<br>", which is a line break (a table cell has
// no other way to hold one). Addresses in the text become links.
//
// What user text may do when drawn: links open only http, https and mailto
// addresses, through the host's opener (a click on a link leaves the page's
// web view to the system's browser); anything else is drawn as its text. An
// image is named by its archive name, `![alt](TR-2026-013_WB_20261113_01.tif)`,
// and shown only when that name is one of the experiment's own archived
// files, through the host's file source (a reduced copy, so TIFF and 16-bit
// images show) or, for a file kept in the page, the object URL the caller
// gives; any other name, an outside address or a data: address shows a
// placeholder. The drawn markup is then sanitised with DOMPurify on the
// page's own document, allowing only the elements and attributes drawn here
// and only those addresses; without a document (a test of the views in node)
// the markup is already built to the same rules and is returned as made.
//
// API
//   renderRecord(body, exp, options) -> HTML string
//     options.imageSrc(file): address for a file of exp (default: the host's
//       reduced copy of file.path, RECORD_IMAGE_EDGE px; '' when it has none)
//     options.open (default true): images carry data-prev = the file's id,
//       which the view's click handling opens in the full preview
//   recordText(body) -> plain text: one line per block and per line break,
//     list items and table rows on lines of their own, a table's cells
//     separated by tabs, an image as its alt text (else its name); no markup.
//   recordBlocks(body) -> the blocks of the record, in order, for writers
//     that lay it out themselves (PDF, Word):
//       { type: 'heading', level: 1..6, runs }
//       { type: 'paragraph', runs, depth, quote }   depth: inside a list item
//         of that depth (0 outside lists); quote: inside a block quote
//       { type: 'item', depth, ordered, number, checked, runs }  a list item's
//         first paragraph: depth 1 for a top-level list; number for an ordered
//         list (else null); checked true/false for a task item, else null
//       { type: 'table', align: ['left'|'center'|'right'|null, ...],
//         rows: [{ header: bool, cells: [runs, ...] }, ...] }
//       { type: 'code', text, depth }             a fenced or indented block
//       { type: 'rule' }                          a thematic break
//       { type: 'image', name, alt }              a paragraph that holds only
//         images gives one such block per image, at its place
//     runs: [{ text, bold, italic, strike, code, link }] with link the address
//       (only the allowed ones, else absent) — or { image: name, alt } for an
//       image amid text; a line break is a run whose text is "\n".
//   recordImage(exp, name) -> the experiment's file record of that archive
//     name, or null (how the writers find an image block's file).

import MarkdownIt from 'markdown-it';
import createDOMPurify from 'dompurify';

import { T } from '../platform/host.js';
import { L } from '../platform/lang.js';
import { esc, breakable } from '../ui/display.js';

// Inline images fit the record's column; twice its width for HiDPI screens.
export const RECORD_IMAGE_EDGE = 1600;

const LINK_OK = /^(?:https?:|mailto:)/i;
// Where images may come from: the host's file source and the page's own object URLs.
const IMAGE_OK = /^(?:pellum:\/\/app\/__file__\/|blob:pellum:\/\/app\/)/i;

// ---- the parser --------------------------------------------------------------

// "[ ] " or "[x] " at the start of a list item's first paragraph.
const TASK = /^\[([ xX])\][ \t]+/;

function taskItems(state) {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i += 1) {
    const inline = tokens[i];
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    const m = first && first.type === 'text' ? TASK.exec(first.content) : null;
    if (!m) continue;
    first.content = first.content.slice(m[0].length);
    const checked = m[1] !== ' ';
    tokens[i - 2].meta = { ...(tokens[i - 2].meta || {}), checked };
    tokens[i - 2].attrJoin('class', 'task');
    const box = new state.Token('task_box', 'input', 0);
    box.meta = { checked };
    inline.children.unshift(box);
  }
}

// A bare <br> (or <br/>) is a line break even with raw HTML off.
function brTag(state, silent) {
  const m = /^<br\s*\/?>/i.exec(state.src.slice(state.pos, state.pos + 8));
  if (!m) return false;
  if (!silent) state.push('hardbreak', 'br', 0);
  state.pos += m[0].length;
  return true;
}

// Table alignment as a class, never a style attribute (no style is let through).
function alignClasses(state) {
  for (const t of state.tokens) {
    if (t.type !== 'th_open' && t.type !== 'td_open') continue;
    const style = t.attrGet('style');
    if (!style) continue;
    const m = /text-align:\s*(left|center|right)/.exec(style);
    t.attrs = (t.attrs || []).filter(([name]) => name !== 'style');
    if (m) t.attrJoin('class', `al-${m[1]}`);
  }
}

function makeParser() {
  const md = new MarkdownIt('default', { html: false, linkify: true, breaks: true, typographer: false });
  md.inline.ruler.before('text', 'br_tag', brTag);
  md.core.ruler.after('text_join', 'task_items', taskItems);
  md.core.ruler.push('align_classes', alignClasses);
  // Every address is decided here, so the parser's own refusal of data: images
  // and the like would only hide them from the placeholder.
  md.validateLink = () => true;
  return md;
}

let parser = null;
const md = () => (parser ||= makeParser());

const parse = (body) => md().parse(String(body ?? ''), {});

// The parser's tokens of a record, for walks of their own (the exports' blocks):
// the same rules as everything here, task items marked on their list item's
// `meta.checked`.
export const recordTokens = (body) => parse(body);

// The text of an image's destination as written: the parser percent-encodes it.
function destination(md0, raw) {
  try {
    return md0.normalizeLinkText(raw || '');
  } catch {
    return raw || '';
  }
}

export function recordImage(exp, name) {
  const wanted = String(name ?? '').trim();
  if (!wanted) return null;
  return (exp?.files || []).find((f) => f && f.name === wanted) || null;
}

// ---- drawing -------------------------------------------------------------------

const defaultImageSrc = (file) => (file?.path ? T.thumb(file.path, RECORD_IMAGE_EDGE) : '');

function missingImage(name, why) {
  return `<span class="rec-img-missing" role="img" aria-label="${esc(`${L(why)} ${name}`)}">`
    + `<span class="rec-img-why">${esc(L(why))}</span> <span class="rec-img-name">${esc(name)}</span></span>`;
}

function rendererFor(md0, exp, { imageSrc = defaultImageSrc, open = true }) {
  const r = Object.create(md0.renderer);
  r.rules = { ...md0.renderer.rules };
  // Long unbroken runs get break chances, as every user text the views draw.
  r.rules.text = (tokens, i) => breakable(tokens[i].content);
  r.rules.task_box = (tokens, i) => `<input type="checkbox" disabled${tokens[i].meta.checked ? ' checked' : ''}> `;
  r.rules.image = (tokens, i, options, env) => {
    const t = tokens[i];
    const name = destination(md0, t.attrGet('src'));
    const alt = md0.renderer.renderInlineAsText(t.children || [], options, env);
    const file = recordImage(exp, name);
    if (!file) return missingImage(name, /^[a-z][a-z0-9+.-]*:/i.test(name) ? '只能插入本实验的归档图片' : '找不到图片');
    const src = (file.path ? (imageSrc(file) || defaultImageSrc(file)) : imageSrc(file)) || '';
    if (!IMAGE_OK.test(src)) return missingImage(name, '图片内容不可用');
    const prev = open ? ` data-prev="${esc(file.id)}"` : '';
    return `<img class="rec-img" src="${esc(src)}" alt="${esc(alt || name)}" title="${esc(name)}"${prev} loading="lazy" decoding="async">`;
  };
  r.rules.link_open = (tokens, i, options, env) => {
    const href = tokens[i].attrGet('href') || '';
    const ok = LINK_OK.test(href);
    (env.links ||= []).push(ok);
    if (!ok) return '';
    return `<a href="${esc(href)}" target="_blank" rel="noopener noreferrer" title="${esc(href)}">`;
  };
  r.rules.link_close = (tokens, i, options, env) => (env.links?.pop() ? '</a>' : '');
  return r;
}

const ALLOWED_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'hr', 'strong', 'em', 's', 'del', 'code', 'pre',
  'blockquote', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a', 'img', 'input', 'span', 'wbr'];
const ALLOWED_ATTR = ['href', 'title', 'target', 'rel', 'src', 'alt', 'class', 'type', 'checked', 'disabled', 'start',
  'data-prev', 'role', 'aria-label', 'loading', 'decoding'];

let purifier = null; // { win, purify }

function sanitizer() {
  const win = globalThis.window;
  if (!win?.document) return null;
  if (purifier?.win === win) return purifier.purify;
  const purify = createDOMPurify(win);
  if (!purify.isSupported) {
    purifier = { win, purify: null };
    return null;
  }
  purify.addHook('afterSanitizeAttributes', (node) => {
    const tag = node.nodeName.toLowerCase();
    if (tag === 'a') {
      if (!LINK_OK.test(node.getAttribute('href') || '')) node.removeAttribute('href');
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    } else if (tag === 'img') {
      if (!IMAGE_OK.test(node.getAttribute('src') || '')) node.remove();
    } else if (tag === 'input') {
      if (node.getAttribute('type') !== 'checkbox') node.remove();
      else node.setAttribute('disabled', '');
    }
  });
  purifier = { win, purify };
  return purify;
}

const PURIFY_CONFIG = {
  ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false, ALLOW_ARIA_ATTR: false,
  // Checked against every attribute's value: the allowed schemes, or a value
  // that names no scheme at all (the hook above decides href and src further).
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|pellum:\/\/app\/__file__\/|blob:pellum:\/\/app\/|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
};

// The record as sanitised HTML, for an element of its own (class rec-md).
export function renderRecord(body, exp, options = {}) {
  const m = md();
  const env = {};
  const html = rendererFor(m, exp, options).render(m.parse(String(body ?? ''), env), m.options, env);
  const purify = sanitizer();
  return purify ? purify.sanitize(html, PURIFY_CONFIG) : html;
}

// ---- blocks and text ------------------------------------------------------------

function runsOf(children) {
  const runs = [];
  const style = { bold: 0, italic: 0, strike: 0 };
  const links = [];
  const push = (text, extra = {}) => {
    if (!text) return;
    const run = { text };
    if (style.bold) run.bold = true;
    if (style.italic) run.italic = true;
    if (style.strike) run.strike = true;
    const link = links.at(-1);
    if (link) run.link = link;
    Object.assign(run, extra);
    runs.push(run);
  };
  for (const t of children || []) {
    switch (t.type) {
      case 'text': push(t.content); break;
      case 'code_inline': push(t.content, { code: true }); break;
      case 'softbreak': case 'hardbreak': push('\n'); break;
      case 'strong_open': style.bold += 1; break;
      case 'strong_close': style.bold -= 1; break;
      case 'em_open': style.italic += 1; break;
      case 'em_close': style.italic -= 1; break;
      case 's_open': style.strike += 1; break;
      case 's_close': style.strike -= 1; break;
      case 'link_open': {
        const href = t.attrGet('href') || '';
        links.push(LINK_OK.test(href) ? href : '');
        break;
      }
      case 'link_close': links.pop(); break;
      case 'image': {
        const name = destination(md(), t.attrGet('src'));
        runs.push({ image: name, alt: runsOf(t.children).map((r) => r.text || '').join('') });
        break;
      }
      case 'task_box': break;
      default: if (t.content) push(t.content);
    }
  }
  return runs;
}

const onlyImages = (runs) => runs.length > 0 && runs.some((r) => r.image !== undefined)
  && runs.every((r) => r.image !== undefined || !r.text.trim());

export function recordBlocks(body) {
  const tokens = parse(body);
  const blocks = [];
  const lists = []; // { ordered, next }
  let quote = 0;
  let item = null; // the list item whose first paragraph is still to come
  let table = null;
  let row = null;
  for (let i = 0; i < tokens.length; i += 1) {
    const t = tokens[i];
    switch (t.type) {
      case 'heading_open':
        blocks.push({ type: 'heading', level: Number(t.tag.slice(1)), runs: runsOf(tokens[i + 1].children) });
        i += 2;
        break;
      case 'bullet_list_open': case 'ordered_list_open':
        lists.push({ ordered: t.type === 'ordered_list_open', next: Number(t.attrGet('start') ?? 1) });
        break;
      case 'bullet_list_close': case 'ordered_list_close': lists.pop(); break;
      case 'list_item_open': {
        const list = lists.at(-1);
        item = { type: 'item', depth: lists.length, ordered: list.ordered, number: list.ordered ? list.next : null,
          checked: typeof t.meta?.checked === 'boolean' ? t.meta.checked : null, runs: [] };
        if (list.ordered) list.next += 1;
        break;
      }
      case 'list_item_close':
        if (item) blocks.push(item); // an empty item
        item = null;
        break;
      case 'blockquote_open': quote += 1; break;
      case 'blockquote_close': quote -= 1; break;
      case 'paragraph_open': {
        const runs = runsOf(tokens[i + 1].children);
        i += 2;
        if (item) {
          item.runs = runs;
          blocks.push(item);
          item = null;
        } else if (onlyImages(runs)) {
          for (const r of runs) if (r.image !== undefined) blocks.push({ type: 'image', name: r.image, alt: r.alt });
        } else {
          blocks.push({ type: 'paragraph', runs, depth: lists.length, quote: quote > 0 });
        }
        break;
      }
      case 'fence': case 'code_block':
        if (item) {
          blocks.push(item);
          item = null;
        }
        blocks.push({ type: 'code', text: t.content.replace(/\n$/, ''), depth: lists.length });
        break;
      case 'hr': blocks.push({ type: 'rule' }); break;
      case 'table_open': table = { type: 'table', align: [], rows: [] }; break;
      case 'thead_open': break;
      case 'tr_open': row = { header: false, cells: [] }; break;
      case 'th_open': case 'td_open': {
        if (t.type === 'th_open') row.header = true;
        if (table.rows.length === 0) {
          const cls = t.attrGet('class') || '';
          const m = /al-(left|center|right)/.exec(cls);
          table.align.push(m ? m[1] : null);
        }
        row.cells.push(runsOf(tokens[i + 1].children));
        i += 2;
        break;
      }
      case 'tr_close': table.rows.push(row); row = null; break;
      case 'table_close': blocks.push(table); table = null; break;
      default: break;
    }
  }
  return blocks;
}

const runsText = (runs) => runs.map((r) => (r.image !== undefined ? r.alt || r.image : r.text)).join('');

export function recordText(body) {
  const lines = [];
  for (const b of recordBlocks(body)) {
    if (b.type === 'table') {
      for (const r of b.rows) lines.push(r.cells.map(runsText).map((c) => c.replace(/\n/g, ' ')).join('\t'));
    } else if (b.type === 'image') {
      lines.push(b.alt || b.name);
    } else if (b.type === 'code') {
      lines.push(b.text);
    } else if (b.runs) {
      lines.push(runsText(b.runs));
    }
  }
  return lines.join('\n');
}
