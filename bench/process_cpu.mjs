// Processor time of the program's processes, read from /proc: what the
// benchmarks that count CPU instead of wall time share.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

// Clock ticks per second, the unit of CPU times in /proc/<pid>/stat.
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// User + system time of one process in ms; 0 when it is gone.
export function cpuMs(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return 0;
  }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS;
}

function commandName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// Whether the process is a web view's web process (its name cut at 15 characters).
export const isWebProcess = (pid) => commandName(pid).startsWith('WebKitWebProces');

// CPU ms so far of the program's window process and its web processes, in
// the process group `groupId`.
export function processorTimes(groupId) {
  const ids = execFileSync('pgrep', ['-g', String(groupId)], { encoding: 'utf8' }).split('\n').filter(Boolean);
  const out = { window: 0, web: 0 };
  for (const id of ids) {
    const name = commandName(id);
    if (name.startsWith('WebKitWebProces')) out.web += cpuMs(id);
    else if (name === 'pellum-lab') out.window += cpuMs(id);
  }
  return out;
}
