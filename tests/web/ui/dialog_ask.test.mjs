import assert from 'node:assert/strict';
import { test } from 'node:test';

import { installDom } from '../support/mini_dom.mjs';

installDom(['modalRoot', 'modalTitle', 'modalBody', 'modalFoot', 'toastWrap']);
const { askBox, closeModal, openModal } = await import('../../../web/app/src/ui/dialogs.js');

// The yes of a question is pressed in the real program (tests/e2e/eln.test.mjs);
// here, every other way out of it.
test('a question answers no when it is closed or another dialog takes its place', async () => {
  const closed = askBox('导入 .eln', '确定导入吗？', '开始导入');
  assert.equal(document.getElementById('modalRoot').hidden, false);
  assert.equal(document.getElementById('modalTitle').textContent, '导入 .eln');
  closeModal();
  assert.equal(await closed, false);

  const replaced = askBox('导入 .eln', '确定导入吗？', '开始导入');
  openModal('校验归档', '<p>x</p>', '');
  assert.equal(await replaced, false);
  closeModal();
});
