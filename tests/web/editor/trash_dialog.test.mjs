// The questions the trash asks before it restores an experiment whose own
// project is not there to take it. (Pressing yes is the real program's:
// tests/e2e/trash.test.mjs.)
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/mini_dom.mjs';

const dom = installDom(['modalRoot', 'modalTitle', 'modalBody', 'modalFoot', 'toastWrap']);
const { restoreFromTrash } = await import('../../../web/app/src/editor/trash_dialog.js');
const { closeModal } = await import('../../../web/app/src/ui/dialogs.js');
const model = await import('../../../web/app/src/model/model.js');
const { doc, project, exp } = await import('../support/workspace.mjs');

after(() => { delete globalThis.window; delete globalThis.document; });

let gone;
let own;
beforeEach(() => {
  closeModal();
  dom.byId('toastWrap').children = [];
  gone = exp('WB', '2026-01-01');
  own = project('Own', 'C-1');
});

const shown = () => ({
  title: dom.byId('modalRoot').hidden ? null : dom.byId('modalTitle').textContent,
  body: dom.byId('modalBody').innerHTML.replace(/<[^>]+>/g, ''),
  ok: /data-ok[^>]*>([^<]+)</.exec(dom.byId('modalFoot').innerHTML)?.[1] ?? null,
});

const cases = [
  ['its project is in the trash too: it offers to bring the project back first',
    () => doc([project('Other', 'C-2')], { trash: [
      { id: 't_1', kind: 'experiment', item: gone, fromProjectId: own.id },
      { id: 't_2', kind: 'project', item: own, fromProjectId: null },
    ] }),
    { title: '恢复实验', body: '「WB」所属的课题「Own」也在回收站中。要先恢复这个课题（连同它的实验和文件记录），再把实验放回其中吗？', ok: '恢复课题和实验' }, []],
  ['its project is nowhere: it offers the active one, saying the files stay where they are',
    () => doc([project('Active', 'C-3')], { trash: [{ id: 't_1', kind: 'experiment', item: gone, fromProjectId: 'p_gone' }] }),
    { title: '恢复实验', body: '「WB」原来的课题已不存在。要放入当前课题「Active」吗？文件保留原来的归档名和位置。', ok: '放入当前课题' }, []],
  ['its project is nowhere and there is no project: it says so',
    () => doc([], { trash: [{ id: 't_1', kind: 'experiment', item: gone, fromProjectId: 'p_gone' }] }),
    { title: null, body: '', ok: null }, ['warn:原课题已不存在，请先新建一个课题再恢复']],
];
for (const [what, make, question, notices] of cases) {
  test(what, () => {
    model.setState(make());
    const before = JSON.stringify(model.state);
    restoreFromTrash('t_1');
    assert.deepEqual(shown(), question);
    assert.deepEqual(dom.notices(), notices);
    assert.equal(JSON.stringify(model.state), before, 'nothing changes until it is answered');
    closeModal();
    assert.equal(JSON.stringify(model.state), before, 'nor when it is not');
  });
}
