// The project report as a Word document (.docx), written with the `docx`
// package from the same typed blocks the PDF writer gets (exports.js
// pdfBlocks): headings, paragraphs with bold, italic and links, lists, tables
// with borders, the record's images and page numbers at the foot.
//
// Images come as the host's reduced previews (the same copies the preview
// dialog shows, TIFF and 16-bit included), re-encoded as JPEG one at a time,
// so a report holds one preview-sized copy per image, never the originals.

import {
  AlignmentType, BorderStyle, Document, ExternalHyperlink, Footer, HeadingLevel, ImageRun, Packer, PageNumber,
  Paragraph, ShadingType, Table, TableCell, TableRow, TextRun, WidthType,
} from 'docx';

const GREY = '6E787D';
const A4_TEXT_WIDTH_PX = 600; // 15.9 cm at 96 px per inch
const IMAGE_HEIGHT_PX = 560;
const LINKABLE = /^(?:https?:|mailto:)/i;

const text = (v) => (v == null ? '' : String(v));

function runsOf(block, base = {}) {
  const runs = Array.isArray(block.runs) && block.runs.length ? block.runs : [{ text: block.text }];
  const out = [];
  for (const r of runs) {
    const parts = text(r.text).split('\n');
    const make = (piece, i) => new TextRun({
      text: piece,
      break: i > 0 ? 1 : undefined,
      bold: r.bold || base.bold || undefined,
      italics: r.italic || undefined,
      font: r.code ? 'Consolas' : undefined,
      color: r.link && LINKABLE.test(r.link) ? '0055BA' : base.color,
      underline: r.link && LINKABLE.test(r.link) ? {} : undefined,
      size: base.size,
    });
    const pieces = parts.map(make);
    if (r.link && LINKABLE.test(r.link)) out.push(new ExternalHyperlink({ link: r.link, children: pieces }));
    else out.push(...pieces);
  }
  return out;
}

const cellBorder = { style: BorderStyle.SINGLE, size: 4, color: '8C9499' };

function tableOf(rows) {
  const columns = Math.max(...rows.map((r) => r.length), 1);
  return new Table({
    width: { size: 100, type: WidthType.PERCENTAGE },
    rows: rows.map((row, r) => new TableRow({
      tableHeader: r === 0,
      children: Array.from({ length: columns }, (_, c) => new TableCell({
        borders: { top: cellBorder, bottom: cellBorder, left: cellBorder, right: cellBorder },
        shading: r === 0 ? { type: ShadingType.CLEAR, fill: 'E6F6F5', color: 'auto' } : undefined,
        children: [new Paragraph({ children: [new TextRun({ text: text(row[c]), bold: r === 0 || undefined, size: 19 })] })],
      })),
    })),
  });
}

function imageParagraphs(block, image) {
  const caption = new Paragraph({ children: [new TextRun({ text: text(block.text), color: GREY, size: 18 })] });
  if (!image) return [caption];
  const scale = Math.min(1, A4_TEXT_WIDTH_PX / image.width, IMAGE_HEIGHT_PX / image.height);
  return [
    new Paragraph({
      children: [new ImageRun({
        type: 'jpg', data: image.bytes,
        transformation: { width: Math.round(image.width * scale), height: Math.round(image.height * scale) },
      })],
    }),
    caption,
  ];
}

// `loadImage(path)` gives {bytes, width, height} of a JPEG copy, or null.
export async function docxChildren(blocks, loadImage = async () => null) {
  const children = [];
  for (const block of blocks) {
    switch (block.t) {
      case 'h1':
        children.push(new Paragraph({ heading: HeadingLevel.TITLE, children: runsOf(block) }));
        break;
      case 'h2':
        children.push(new Paragraph({ heading: HeadingLevel.HEADING_1, children: runsOf(block) }));
        break;
      case 'h3':
        children.push(new Paragraph({ heading: HeadingLevel.HEADING_2, children: runsOf(block) }));
        break;
      case 'meta':
      case 'sub':
      case 'foot':
        children.push(new Paragraph({ children: runsOf(block, { color: GREY, size: 18 }) }));
        break;
      case 'li': {
        const mark = block.mark || (block.checked === true ? '☑ ' : block.checked === false ? '☐ ' : '');
        const runs = mark ? [new TextRun(mark), ...runsOf(block)] : runsOf(block);
        children.push(mark
          ? new Paragraph({ indent: { left: 360 * (1 + (block.depth || 0)) }, children: runs })
          : new Paragraph({ bullet: { level: Math.min(block.depth || 0, 8) }, children: runs }));
        break;
      }
      case 'quote':
        children.push(new Paragraph({ indent: { left: 360 }, children: runsOf(block, { color: GREY }) }));
        break;
      case 'code':
        children.push(new Paragraph({
          indent: { left: 360 },
          children: text(block.text).split('\n').map((line, i) => new TextRun({ text: line, break: i > 0 ? 1 : undefined, font: 'Consolas', size: 19 })),
        }));
        break;
      case 'table':
        if (Array.isArray(block.rows) && block.rows.length) children.push(tableOf(block.rows), new Paragraph({}));
        break;
      case 'image': {
        let image = null;
        try {
          image = block.path ? await loadImage(block.path) : null;
        } catch {
          image = null;
        }
        children.push(...imageParagraphs(block, image));
        break;
      }
      default:
        children.push(new Paragraph({ children: runsOf(block) }));
    }
  }
  return children;
}

export async function docxBytes(blocks, { title = '', loadImage } = {}) {
  const doc = new Document({
    title,
    creator: 'Pellum Lab',
    styles: { default: { document: { run: { font: 'Microsoft YaHei', size: 22 } } } },
    sections: [{
      properties: { page: { size: { width: 11906, height: 16838 }, margin: { top: 907, bottom: 907, left: 907, right: 907 } } },
      footers: {
        default: new Footer({
          children: [new Paragraph({ alignment: AlignmentType.CENTER, children: [new TextRun({ children: [PageNumber.CURRENT], color: GREY, size: 16 })] })],
        }),
      },
      children: await docxChildren(blocks, loadImage),
    }],
  });
  return Packer.toBase64String(doc);
}

// A JPEG copy of the host's preview of `url`, through the web view's own
// decoder (the preview is WebP, which Word does not read).
export async function previewAsJpeg(url) {
  if (!url || typeof fetch !== 'function' || typeof createImageBitmap !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  const response = await fetch(url);
  if (!response.ok) return null;
  const bitmap = await createImageBitmap(await response.blob());
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, bitmap.width, bitmap.height);
    context.drawImage(bitmap, 0, 0);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.85 });
    return { bytes: new Uint8Array(await blob.arrayBuffer()), width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}
