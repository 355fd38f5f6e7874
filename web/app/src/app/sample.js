// The sample workspace a first start shows: one project, three experiments of
// different templates, written records and six files whose contents are kept
// in the page (three drawn gel/field images and three small tables).

import { extOf, dupKey } from '../model/archive.js';
import { uid } from '../model/model.js';
import { putBlob } from '../store/store.js';

const DAY = 86400000;
const IMG_W = 800;
const IMG_H = 460;
const FONT = 'PingFang SC, Microsoft YaHei, sans-serif';

export function makeCSVBlob(text) {
  return new Blob([`\uFEFF${text}`], { type: 'text/csv;charset=utf-8' });
}

const table = (...lines) => lines.map((l) => `${l}\n`).join('');

export function makeImage(label, sub) {
  const canvas = document.createElement('canvas');
  canvas.width = IMG_W;
  canvas.height = IMG_H;
  const g = canvas.getContext('2d');

  const bg = g.createLinearGradient(0, 0, 0, IMG_H);
  bg.addColorStop(0, '#0f1113');
  bg.addColorStop(1, '#1b2226');
  g.fillStyle = bg;
  g.fillRect(0, 0, IMG_W, IMG_H);

  const pitch = (IMG_W - 120) / 6;
  const laneW = pitch - 26;
  for (let i = 0; i < 6; i += 1) {
    const x = 60 + i * pitch;
    for (let j = 0; j < 3; j += 1) {
      const r1 = Math.random();
      const r2 = Math.random();
      const r3 = Math.random();
      const y = 100 + 120 * j + 24 * r1;
      const a = (0.25 + 0.6 * r2).toFixed(2);
      g.fillStyle = `rgba(235,245,255,${a})`;
      g.fillRect(x, y, laneW, 10 + 9 * r3);
    }
  }

  g.textAlign = 'left';
  g.textBaseline = 'alphabetic';
  g.font = `600 22px ${FONT}`;
  g.fillStyle = 'rgba(255,255,255,.55)';
  g.fillText(label, 40, IMG_H - 52);
  g.font = `400 16px ${FONT}`;
  g.fillStyle = 'rgba(255,255,255,.35)';
  g.fillText(sub, 40, IMG_H - 26);

  return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), 'image/png'));
}

export function mkFile(name, size, cat, content) {
  const f = {
    id: uid('f'),
    name,
    origName: name,
    size,
    cat,
    ext: extOf(name),
    addedAt: Date.now(),
    hash: dupKey(name, size),
    dup: false,
  };
  if (content) putBlob(f.id, content);
  return f;
}

function experiment(typeKey, typeName, code, title, date, fields, notes, body, createdAt) {
  return {
    id: uid('e'), typeKey, typeName, code, title, date, fields, notes,
    body: body.join('\n\n'), versions: [], createdAt, files: [],
  };
}

export async function seed() {
  const now = Date.now();
  const e1 = experiment('trf', '转染', 'TRF', '转染条件优化 · 第 1 批', '2026-11-06',
    [['细胞', 'HEK293T'], ['质粒', 'pEGFP-N1 2μg'], ['转染试剂', 'Lipo3000']],
    '24 孔板，铺板密度 60%，转染后 24h 观察荧光。',
    [
      '目的：比较 Lipo3000 / PEI / 国产试剂在不同 DNA 剂量下的转染效率。',
      '操作：24 孔板铺 HEK293T，密度约 60%；次日按分组配制转染体系，DNA 总量 0.5 μg/孔，脂质体比例 1:2；6 h 后换液。',
      '观察：24 h 与 48 h 分别在荧光显微镜下拍照，每组随机 5 个视野。',
      '结果：Lipo3000 2 μg 组阳性率最高（约 78%），PEI 组细胞状态偏差。',
      '下一步：固定 Lipo3000，优化 DNA:脂质体比例。',
    ], now - 9 * DAY);
  const e2 = experiment('if', '免疫荧光', 'IF', 'GFP 阳性率检测', '2026-11-09',
    [['样本', 'HEK293T 爬片'], ['一抗', 'anti-GFP'], ['二抗', 'Alexa488']],
    '每组随机采 5 个视野，ImageJ 统计阳性细胞比例。',
    [
      '对 24 h / 48 h 两组爬片做 GFP 免疫荧光，Alexa488 二抗，DAPI 复染。',
      '统计：ImageJ 逐视野计数 GFP 阳性细胞与总细胞数，3 次独立重复。',
      '结论：48 h 组阳性率略高，但细胞碎片增多，后续统一取 24 h。',
    ], now - 6 * DAY);
  const e3 = experiment('wb', 'Western Blot', 'WB', 'Western Blot · 第 3 次', '2026-11-13',
    [['样品数', '6'], ['抗体', 'GAPDH / FLAG'], ['曝光时间', '30s']],
    '上样 20μg，10% SDS-PAGE，湿转 100V 90min。',
    [
      '样品：6 组转染后 48 h 全细胞裂解液，BCA 定量后上样 20 μg。',
      '条件：10% SDS-PAGE，80 V 30 min + 120 V 60 min；湿转 100 V 90 min；5% 脱脂奶粉封闭 1 h；GAPDH 1:5000，FLAG 1:2000，4 ℃ 过夜。',
      '结果：FLAG 条带在 2 μg 组最强，与荧光结果一致。',
      '备注：第 4 泳道略有气泡，灰度定量时已剔除。',
    ], now - 2 * DAY);

  const project = {
    id: uid('p'),
    code: 'TR-2026-013',
    name: '转染条件优化',
    owner: '周',
    goal: '比较三种转染试剂在不同 DNA 剂量下的效率，确定后续功能实验的最优条件。',
    color: '#0fa3a0',
    createdAt: now - 12 * DAY,
    experiments: [e1, e2, e3],
  };

  const [img1, img2, img3] = await Promise.all([
    makeImage('Lipo3000 · 24h', 'GFP field 1'),
    makeImage('Lipo3000 · 48h', 'GFP field 2'),
    makeImage('WB · GAPDH 30s', '6 lanes'),
  ]);

  e1.files = [
    mkFile('TR-2026-013_TRF_20261106_01.png', 612000, 'img', img1),
    mkFile('TRF条件记录表.xlsx', 18432, 'sheet',
      makeCSVBlob(table('组别,试剂,DNA(μg),阳性率', 'A,Lipo3000,1.0,62%', 'B,Lipo3000,2.0,78%', 'C,PEI,2.0,55%'))),
  ];
  e2.files = [
    mkFile('TR-2026-013_IF_20261109_01.png', 894000, 'img', img2),
    mkFile('imagej_阳性率统计.csv', 2140, 'sheet',
      makeCSVBlob(table('well,positive,total,ratio', '1,58,96,60.4%', '2,72,101,71.3%', '3,66,99,66.7%'))),
  ];
  e3.files = [
    mkFile('TR-2026-013_WB_20261113_01.png', 1024000, 'img', img3),
    mkFile('灰度值定量.xlsx', 25600, 'sheet', makeCSVBlob(table('lane,GAPDH,FLAG', '1,1023,845', '2,1010,930'))),
  ];
  return project;
}

export async function defaultState() {
  const project = await seed();
  return { v: 1, activeId: project.id, projects: [project] };
}
