// The archiving vocabulary (templates, categories, badges) and the one naming
// rule every archived file follows. No DOM, no store, no host.

import { state } from './model.js';

export const TEMPLATES = [
  { key: 'qpcr', name: 'qPCR', code: 'qPCR', tone: '', fields: ['样品', '引物', '退火温度'] },
  { key: 'wb', name: 'Western Blot', code: 'WB', tone: 'b-violet', fields: ['样品数', '抗体', '曝光时间'] },
  { key: 'cell', name: '细胞培养', code: 'CELL', tone: 'b-amber', fields: ['细胞系', '代数', '培养基'] },
  { key: 'trf', name: '转染', code: 'TRF', tone: 'b-amber', fields: ['细胞', '质粒', '转染试剂'] },
  { key: 'if', name: '免疫荧光', code: 'IF', tone: 'b-violet', fields: ['样本', '一抗', '二抗'] },
  { key: 'flow', name: '流式', code: 'FCM', tone: 'b-violet', fields: ['样本', 'Panel', '上机日期'] },
  { key: 'elisa', name: 'ELISA', code: 'ELISA', tone: 'b-violet', fields: ['样本', '标准品'] },
  { key: 'animal', name: '动物实验', code: 'ANM', tone: 'b-rose', fields: ['品系', '组别', '给药方案'] },
  { key: 'seq', name: '测序 / 组学', code: 'SEQ', tone: '', fields: ['样本', '平台', '数据量'] },
  { key: 'img', name: '显微成像', code: 'IMG', tone: '', fields: ['样本', '物镜', '通道'] },
  { key: 'clone', name: '克隆 / 酶切', code: 'CLN', tone: '', fields: ['载体', '酶'] },
  { key: 'other', name: '其他 / 自建', code: 'EXP', tone: '', fields: [] },
];

export const CATS = [
  { key: 'all', name: '全部' },
  { key: 'img', name: '图片' },
  { key: 'doc', name: '文档' },
  { key: 'sheet', name: '表格' },
  { key: 'raw', name: '原始数据' },
  { key: 'zip', name: '压缩包' },
  { key: 'other', name: '其他' },
];

const EXTS_BY_CAT = {
  img: ['png', 'jpg', 'jpeg', 'tif', 'tiff', 'webp', 'gif', 'bmp', 'svg'],
  doc: ['pdf', 'docx', 'doc', 'pptx', 'ppt', 'txt', 'md'],
  sheet: ['xlsx', 'xls', 'csv', 'tsv'],
  raw: ['fcs', 'ab1', 'fastq', 'fq', 'bam', 'sam', 'sav', 'czi', 'lif', 'nd2', 'dcm', 'raw', 'mzml', 'wiff'],
  zip: ['zip', 'rar', '7z', 'gz', 'tar'],
};

// A null-prototype map so that names like "constructor" are not mistaken for extensions.
export const EXT_MAP = Object.assign(Object.create(null),
  ...Object.entries(EXTS_BY_CAT).map(([cat, exts]) => Object.fromEntries(exts.map((x) => [x, cat]))));

export const CAT_LABEL = { img: 'IMG', doc: 'DOC', sheet: 'XLS', raw: 'RAW', zip: 'ZIP', other: 'FILE' };

export function catLabel(cat) {
  return Object.hasOwn(CAT_LABEL, cat) ? CAT_LABEL[cat] : 'FILE';
}

// The template of a typeKey: a built-in by its key, the lab's own template
// (the document's `templates`, model/templates.js) by its id, else the last
// built-in. A lab template reads as a row of the table, its fields as labels.
export function tplOf(key, doc = state) {
  const builtin = TEMPLATES.find((t) => t.key === key);
  if (builtin) return builtin;
  const lab = Array.isArray(doc?.templates) ? doc.templates.find((t) => t?.id === key && typeof key === 'string') : null;
  if (lab && typeof lab.code === 'string') {
    const fields = Array.isArray(lab.fields) ? lab.fields.map((f) => String(f?.label ?? '')) : [];
    return { key, name: String(lab.name ?? ''), code: lab.code, tone: '', fields };
  }
  return TEMPLATES[TEMPLATES.length - 1];
}

export function extOf(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return dot < 0 ? '' : s.slice(dot + 1).toLowerCase();
}

export function catOf(name) {
  return EXT_MAP[extOf(name)] || 'other';
}

export function pad(n, w = 2) {
  return String(n).padStart(w, '0');
}

export function todayISO(now = new Date()) {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function compactDate(iso) {
  return (iso || todayISO()).replace(/-/g, '');
}

export function nextSeq(exp) {
  return (exp.files || []).length + 1;
}

export function dupKey(origName, size) {
  return `${origName}|${size}`;
}

// The folder under the archive root that a new file of this experiment goes to.
export function archiveFolder(project, exp) {
  return `${project.code}/${tplOf(exp.typeKey).code}/${compactDate(exp.date)}`;
}
