// A process's memory by what its mappings hold, read from /proc/<pid>/smaps:
// what the benchmarks that break memory down share.
import fs from 'node:fs';

// What a mapping holds, from its name in smaps.
// Anonymous memory is told apart by how it is mapped: a thread's malloc arena
// is a 64 MiB-aligned reservation whose used head is read-write and whose rest
// is inaccessible; JIT code is executable.
const ARENA_ALIGN = 64n * 1024n * 1024n;
export function kindOf(name, { start = 0n, perms = '', nextInaccessible = false } = {}) {
  if (name === '' && perms.includes('x')) return 'anonymous: JIT code';
  if (name === '' && perms.startsWith('rw') && start % ARENA_ALIGN === 0n && nextInaccessible) return 'anonymous: thread malloc arenas';
  if (name === '') return 'anonymous: JS/GC heaps, allocator, other';
  if (name === '[heap]') return 'brk heap';
  if (name.startsWith('[stack')) return 'stacks';
  if (/^\/memfd:|^\/dev\/shm\/|^\/SYSV|^\[anon_shmem/.test(name)) return 'shared memory (backing stores)';
  if (/\/fonts?\/|\.(ttf|ttc|otf|pcf(\.gz)?|woff2?)( \(deleted\))?$|fontconfig/.test(name)) return 'fonts and font caches';
  if (/\.so(\.[\d.]+)?( \(deleted\))?$/.test(name) || /\/lib[^/]*\.so/.test(name)) return 'libraries';
  if (name.startsWith('[')) return 'kernel ([vdso], [vvar])';
  return 'other mapped files';
}

// Per-kind PSS and RSS (kB) of one process, and PSS by mapping name.
export function processMemory(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const heads = [...text.matchAll(/^([0-9a-f]+)-[0-9a-f]+ (\S+) \S+ \S+ \S+[ \t]*(.*)$/gm)];
  const kinds = {};
  const rss = {};
  const names = new Map();
  let name = '';
  let kind = '';
  let index = -1;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      index += 1;
      name = head[1];
      const next = heads[index + 1];
      kind = kindOf(name, {
        start: BigInt(`0x${heads[index][1]}`),
        perms: heads[index][2],
        nextInaccessible: !!next && next[2].startsWith('---') && next[3] === '',
      });
      continue;
    }
    const resident = /^Rss:\s+(\d+) kB/.exec(line);
    if (resident) {
      rss[kind] = (rss[kind] || 0) + Number(resident[1]);
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (!pss) continue;
    const kb = Number(pss[1]);
    kinds[kind] = (kinds[kind] || 0) + kb;
    names.set(name || '[anonymous]', (names.get(name || '[anonymous]') || 0) + kb);
  }
  return { kinds, rss, names };
}
