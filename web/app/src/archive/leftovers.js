// What an interrupted copy, import or download left on disk: the host removes
// it once the workspace is on screen (only what no running program is still
// writing), and a verification lists what it finds.

import { toast } from '../ui/dialogs.js';
import { esc, fmtLargeSize } from '../ui/display.js';
import { T } from '../platform/host.js';
import { archiveRoot } from '../model/model.js';

const sum = (items) => items.reduce((n, l) => n + (Number(l.size) || 0), 0);

// Asks the host to remove the leftovers under `root` and the update folder's;
// says what was removed. Resolves to the host's list, or null when it failed
// (nothing the user has to act on: the next start tries again).
export async function clearLeftovers(root = archiveRoot) {
  let found;
  try {
    found = await T.invoke('clear_leftovers', { root: root || '' });
  } catch {
    return null;
  }
  const removed = (Array.isArray(found) ? found : []).filter((l) => l.removed);
  if (removed.length) toast(`已清除中断操作留下的 ${removed.length} 个临时文件（${fmtLargeSize(sum(removed))}）`);
  return found;
}

// The verification's list of leftovers: each with its size, the ones a
// running program still writes marked so.
export function leftoversHTML(leftovers) {
  const items = Array.isArray(leftovers) ? leftovers : [];
  if (!items.length) return '';
  const rows = items.map((l) => {
    const path = String(l.path || '');
    const flag = l.in_use ? '正在写入' : '临时文件';
    return `<li class="vf-row vf-leftover${l.in_use ? ' is-busy' : ''}"><span class="flag vf-flag">${esc(flag)}</span>`
      + `<span class="vf-name" data-noi18n title="${esc(path)}">${esc(path.split('/').pop())}</span>`
      + `<span class="vf-size" data-noi18n>${esc(fmtLargeSize(Number(l.size) || 0))}</span>`
      + `<button type="button" class="link" data-reveal="${esc(path)}">在文件夹中显示</button></li>`;
  });
  return `<p class="vf-note">中断的归档、导入或下载留下的临时文件：${items.length} 个，共 ${fmtLargeSize(sum(items))}</p>`
    + `<ul class="vf-list vf-leftovers">${rows.join('')}</ul>`;
}

// How many of them can go now: none that a running program still writes.
export const removable = (leftovers) => (Array.isArray(leftovers) ? leftovers : []).filter((l) => !l.in_use).length;
