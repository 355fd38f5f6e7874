// A record's Markdown body as the typed blocks of the exports: the PDF writer's
// block list (core/export/pdf_record.h) and, through it, the Word document.
//
// The body is parsed as the page draws it (records/markdown.js: raw HTML off,
// a tag is text; task items marked) and its tokens walked once, in
// blocksFromTokens. Soft line breaks are kept as line breaks, so a plain-text
// body of earlier versions prints line by line as before.
//
// Blocks: {t, text} with t one of 'h3' (every heading of the record: the report
// owns h1 and h2), 'p', 'li' ({depth, checked?, mark?}), 'quote', 'code',
// 'table' ({rows}: cell texts, the first row the header) and 'image' ({path,
// text: the archive name}); text blocks may carry `runs` [{text, bold, italic,
// code, link}], and `text` is then the runs' text joined.

import { recordTokens } from '../records/markdown.js';

const TASK = /^\[([ xX])\]\s+/;

// The inline children of one paragraph, heading or cell as runs; images are
// cut out of the flow and come back as their own blocks, in place.
function inlinePieces(children) {
  const pieces = [];
  let runs = [];
  const look = { bold: 0, italic: 0, link: [] };
  const push = (text, extra = {}) => {
    if (!text) return;
    const run = { text };
    if (look.bold) run.bold = true;
    if (look.italic) run.italic = true;
    if (look.link.length) run.link = look.link[look.link.length - 1];
    Object.assign(run, extra);
    runs.push(run);
  };
  for (const token of children || []) {
    switch (token.type) {
      case 'text': push(token.content); break;
      case 'softbreak':
      case 'hardbreak': push('\n'); break;
      case 'code_inline': push(token.content, { code: true }); break;
      case 'strong_open': look.bold += 1; break;
      case 'strong_close': look.bold -= 1; break;
      case 'em_open': look.italic += 1; break;
      case 'em_close': look.italic -= 1; break;
      case 'link_open': look.link.push(token.attrGet('href') || ''); break;
      case 'link_close': look.link.pop(); break;
      case 'image':
        if (runs.length) pieces.push({ runs });
        runs = [];
        pieces.push({ image: token.attrGet('src') || '', alt: token.content || '' });
        break;
      default:
        if (token.content) push(token.content);
    }
  }
  if (runs.length) pieces.push({ runs });
  return pieces;
}

const joined = (runs) => runs.map((r) => r.text).join('');
const plain = (children) => inlinePieces(children).map((p) => (p.runs ? joined(p.runs) : p.alt)).join('');

// `imagePath(src)` gives the absolute path of an archived file named in an
// image, or '' when the experiment has none of that name.
export function blocksFromTokens(tokens, { imagePath = () => '' } = {}) {
  const blocks = [];
  const lists = []; // {ordered, next} per open list
  let item = null; // the open list item: {depth, mark, paragraphs}
  let quote = 0;
  let table = null;
  let row = null;
  let headingKind = '';

  const textBlock = (kind, pieces, extra = {}) => {
    for (const piece of pieces) {
      if (piece.image !== undefined) {
        const path = imagePath(piece.image);
        const caption = piece.alt && piece.alt !== piece.image ? `${piece.image} · ${piece.alt}` : piece.image;
        if (path) blocks.push({ t: 'image', text: caption, path });
        else blocks.push({ t: 'p', text: caption, runs: [{ text: caption, italic: true }] });
        continue;
      }
      const runs = piece.runs.map((r) => ({ ...r }));
      // Line breaks at either end of a piece (beside an image) print nothing.
      while (runs.length && runs[0].text === '\n') runs.shift();
      while (runs.length && runs[runs.length - 1].text === '\n') runs.pop();
      const text = joined(runs);
      if (!/\S/.test(text)) continue;
      const styled = runs.some((r) => r.bold || r.italic || r.code || r.link);
      blocks.push(styled ? { t: kind, text, runs, ...extra } : { t: kind, text, ...extra });
    }
  };

  for (let i = 0; i < tokens.length; i += 1) {
    const token = tokens[i];
    switch (token.type) {
      case 'heading_open': headingKind = 'h3'; break;
      case 'heading_close': headingKind = ''; break;
      case 'blockquote_open': quote += 1; break;
      case 'blockquote_close': quote -= 1; break;
      case 'bullet_list_open':
      case 'ordered_list_open':
        lists.push({ ordered: token.type === 'ordered_list_open', next: Number(token.attrGet('start') || 1) });
        break;
      case 'bullet_list_close':
      case 'ordered_list_close': lists.pop(); break;
      case 'list_item_open': {
        const list = lists[lists.length - 1];
        item = { depth: Math.min(lists.length - 1, 8), mark: list?.ordered ? `${list.next}. ` : '', paragraphs: 0, checked: token.meta?.checked };
        if (list?.ordered) list.next += 1;
        break;
      }
      case 'list_item_close': item = null; break;
      case 'table_open': table = []; break;
      case 'table_close':
        if (table?.length) blocks.push({ t: 'table', text: table.map((r) => r.join('\t')).join('\n'), rows: table });
        table = null;
        break;
      case 'tr_open': row = []; break;
      case 'tr_close': if (table && row) table.push(row); row = null; break;
      case 'fence':
      case 'code_block': {
        const text = token.content.replace(/\n$/, '');
        if (text) blocks.push({ t: 'code', text });
        break;
      }
      case 'inline': {
        if (row) {
          row.push(plain(token.children));
          break;
        }
        const pieces = inlinePieces(token.children);
        if (headingKind) {
          textBlock(headingKind, pieces);
        } else if (item) {
          const extra = { depth: item.depth };
          const first = pieces[0]?.runs?.[0];
          if (item.paragraphs === 0 && typeof item.checked === 'boolean') {
            extra.checked = item.checked;
          } else if (item.paragraphs === 0 && first && TASK.test(first.text)) {
            extra.checked = first.text[1] !== ' ';
            first.text = first.text.replace(TASK, '');
          } else if (item.paragraphs > 0) {
            extra.mark = '\u2003';
          } else if (item.mark) {
            extra.mark = item.mark;
          }
          item.paragraphs += 1;
          textBlock('li', pieces, extra);
        } else {
          textBlock(quote ? 'quote' : 'p', pieces);
        }
        break;
      }
      default:
        break;
    }
  }
  return blocks;
}

export function recordBlocks(body, options) {
  const text = body == null ? '' : String(body);
  if (!/\S/.test(text)) return [];
  return blocksFromTokens(recordTokens(text), options);
}
