import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { installPage } from '../support/page.mjs';

const page = installPage();
const { queueBatch, progressParts, progressHTML, withProgress, onArchiveProgress, cancelTask } =
  await import('../../../web/app/src/archive/archive_task.js');

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('queueBatch', () => {
  test('runs batches one after another, in order, whatever each one ends with', async () => {
    const log = [];
    const gates = [];
    const batch = (name, outcome) => () => new Promise((resolve, reject) => {
      log.push(`start ${name}`);
      gates.push(() => { log.push(`end ${name}`); (outcome === 'fail' ? reject : resolve)(name); });
    });
    const a = queueBatch(batch('a', 'fail'));
    const b = queueBatch(batch('b'));
    const c = queueBatch(batch('c'));
    await tick();
    assert.deepEqual(log, ['start a']);
    gates[0]();
    await assert.rejects(a, /a/);
    await tick();
    assert.deepEqual(log, ['start a', 'end a', 'start b']);
    gates[1]();
    assert.equal(await b, 'b');
    await tick();
    gates[2]();
    assert.equal(await c, 'c');
    assert.deepEqual(log, ['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
  });
});

describe('progress notice', () => {
  test('counts, name, sizes and share from a host event', () => {
    const cases = [
      [{ task: 'copy', bytes_done: 1048576 * 3, bytes_total: 1048576 * 12, files_done: 1, file_count: 4, current: 'gel.tif' },
        { task: 'copy', count: '2/4', name: 'gel.tif', bytes: '3.0 MB / 12.0 MB', percent: 25 }],
      [{ task: 'verify', bytes_done: 0, bytes_total: 0, files_done: 0, file_count: 0, current: '' },
        { task: 'verify', count: '', name: '', bytes: '0 B / 0 B', percent: 0 }],
      // The last file's end: the count stays at the last file, the share at 100.
      [{ task: 'copy', bytes_done: 10, bytes_total: 10, files_done: 2, file_count: 2, current: 'b' },
        { task: 'copy', count: '2/2', name: 'b', bytes: '10 B / 10 B', percent: 100 }],
      [{ bytes_done: 'x', current: null }, { task: 'copy', count: '', name: '', bytes: '0 B / 0 B', percent: 0 }],
    ];
    for (const [event, expected] of cases) assert.deepEqual(progressParts(event), expected);
  });

  test('the notice has a cancel button, and file names are kept from translation', () => {
    const html = progressHTML('copy');
    assert.match(html, /正在归档/);
    assert.match(html, /data-task-cancel[^>]*>取消</);
    assert.match(html, /class="task-name" data-noi18n/);
    assert.match(progressHTML('verify'), /正在校验/);
  });

  test('cancel asks the host to stop the task of that kind', async () => {
    page.calls.length = 0;
    page.host.answer = () => Promise.resolve(true);
    await cancelTask('copy');
    await cancelTask('verify');
    page.host.answer = () => Promise.reject('x');
    assert.equal(await cancelTask('copy'), false);
    assert.deepEqual(page.calls.map((c) => c.command), ['cancel_archive', 'cancel_verify', 'cancel_archive']);
  });

  test('events of a task the page no longer waits for change nothing', async () => {
    const box = { hidden: true, innerHTML: '', querySelector: () => null };
    const getById = globalThis.document.getElementById;
    globalThis.document.getElementById = (id) => (id === 'taskNotice' ? box : getById(id));
    try {
      onArchiveProgress({ task: 'copy', bytes_done: 1, bytes_total: 2 });
      assert.equal(box.hidden, true);
      let during;
      await withProgress('copy', async () => {
        onArchiveProgress({ task: 'copy', bytes_done: 1, bytes_total: 2 });
        during = box.hidden;
      });
      assert.equal(during, false);
      assert.equal(box.hidden, true);
      onArchiveProgress({ task: 'copy', bytes_done: 2, bytes_total: 2 });
      assert.equal(box.hidden, true);
    } finally {
      globalThis.document.getElementById = getById;
    }
  });
});
