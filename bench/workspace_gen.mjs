// A generated workspace for the benchmarks: the active project holds `files`
// files (ten per experiment), a second one 500, and eighteen small ones 20
// each. Self-contained so that it can also run inside the page (its source is
// sent through WebDriver): large documents are then never sent as JSON.
import path from 'node:path';

export function benchWorkspace(files, root) {
  const TEMPLATES = [['wb', 'WB'], ['qpcr', 'qPCR'], ['trf', 'TRF'], ['if', 'IF'], ['flow', 'FCM'], ['seq', 'SEQ']];
  const EXTS = ['png', 'tif', 'csv', 'xlsx', 'pdf', 'fcs', 'zip', 'docx', 'txt', 'jpg'];
  const CAT = { png: 'img', tif: 'img', jpg: 'img', csv: 'sheet', xlsx: 'sheet', pdf: 'doc', docx: 'doc', txt: 'doc', fcs: 'raw', zip: 'zip' };
  let n = 0;
  const id = (p) => `${p}_bench${(n += 1).toString(36)}`;
  const t0 = Date.UTC(2026, 0, 1);
  const project = (i, exps, filesPer) => {
    const code = `BN-2026-${String(i).padStart(3, '0')}`;
    const experiments = [];
    for (let e = 0; e < exps; e += 1) {
      const [typeKey, tcode] = TEMPLATES[e % TEMPLATES.length];
      const date = new Date(t0 + (e % 300) * 86400000).toISOString().slice(0, 10);
      const compact = date.replace(/-/g, '');
      const list = [];
      for (let f = 0; f < filesPer; f += 1) {
        const ext = EXTS[(e + f) % EXTS.length];
        const name = `${code}_${tcode}_${compact}_${String(f + 1).padStart(2, '0')}.${ext}`;
        const orig = `sample_${e}_${f}.${ext}`;
        const size = 1000 + ((e * 7919 + f * 104729) % 5000000);
        list.push({ id: id('f'), name, origName: orig, size, cat: CAT[ext], ext, addedAt: t0 + e * 3600000 + f,
          hash: `${orig}|${size}`, dup: f % 17 === 0, path: `${root}/${code}/${tcode}/${compact}/${name}` });
      }
      experiments.push({ id: id('e'), typeKey, typeName: tcode, code: tcode, title: `实验 ${e + 1} · 条件 ${e % 9}`, date,
        fields: [['样品', `S${e}`], ['引物', e % 2 ? 'GAPDH' : ''], ['退火温度', '60℃']], notes: '铺板 60%，24 h 观察。',
        body: `目的：第 ${e + 1} 次重复。\n\n操作：按标准流程处理，DNA 0.5 μg/孔。\n\n结果：阳性率约 ${50 + (e % 40)}%。`,
        versions: [], createdAt: t0 + e * 1000, files: list });
    }
    return { id: id('p'), code, name: `课题 ${i}`, owner: '周', goal: `目标 ${i}`, color: '#0fa3a0', createdAt: t0 + i, experiments };
  };
  const projects = [project(1, Math.ceil(files / 10), 10), project(2, 50, 10)];
  for (let i = 3; i <= 20; i += 1) projects.push(project(i, 5, 4));
  return { v: 2, activeId: projects[0].id, projects, audit: [] };
}

// A page script true once the boot is over and a workspace is in place.
export const BOOTED = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// Waits for the boot of `app` (a program started by tests/e2e/lib/app.mjs),
// then puts a generated workspace of `files` files in its page, under the
// archive folder Lab of its home, stored; drawn unless `render` is false.
export async function putBenchWorkspace(app, files, { render = true } = {}) {
  await app.session.waitFor(BOOTED, { timeout: 30000 });
  await app.session.request('POST', '/timeouts', { script: 1800000 });
  await app.session.executeAsync(`${benchWorkspace.toString()}
    const doc = benchWorkspace(a[0], a[1]);
    const lab = window.pellumLab;
    lab.state.projects.splice(0, Infinity, ...doc.projects);
    lab.state.activeId = doc.activeId;
    lab.persist();
    await lab.flush();
    if (a[2]) lab.render();
    return true;`, files, path.join(app.home, 'Lab'), render);
}
