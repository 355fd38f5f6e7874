#!/usr/bin/env bash
# Archiving with hashing against the tools a lab would otherwise use, on the
# same files: `cp` alone, `openssl dgst -sha256` alone, and `cp` followed by
# `sha256sum`. Every run that writes ends with `sync`, since the archive
# flushes its copies before naming them. The tools and the archive take turns
# in ROUNDS interleaved rounds (the order rotating from round to round), each
# round once cold (the sources dropped from the page cache first, with
# posix_fadvise DONTNEED, since dropping every cache needs root) and once warm
# (the sources read just before). Prints, per set and temperature, the median
# times and the median of each round's archive time against the slower of cp
# and openssl in that round (goal: at most 1.15); the worst stall of a main
# loop running beside the copy (goal: under 50 ms, read on the 20 x 50 MB set,
# a batch of about 1 GB); and what the batch's journal adds against the same
# batch without one, timed in the same round inside the program. Then a
# dropped folder of TREE_FILES small files in 100 subfolders against the same
# files given one by one, in interleaved rounds: what listing the tree on the
# batch's thread adds. The load average is printed first: other work on the
# machine shows in every figure.
# Pin it to cores of its own for steadier figures: taskset -c 2,3 bench/archive_copy.sh
#   bench/archive_copy.sh
# Sets (override with SETS="count:bytes ..."): 20 x 50 MB, 2,000 x 20 KB, 1 x 2 GB, 1 x 20 KB.
# ROUNDS (default 5) rounds per set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
sets="${SETS:-20:52428800 2000:20480 1:2147483648 1:20480}"
rounds="${ROUNDS:-5}"

work="$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/pellum-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The hash module beside the benchmark, where the core looks for it.
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -fPIC -shared -I"$root/src" "$root/src/hash/sha256_evp.cpp" \
  $(pkg-config --cflags --libs libcrypto) -o "$work/pellum-hash.so"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" "$here/archive_copy_bench.cpp" \
  "$core/archive/archive_copy.cpp" "$core/archive/source_listing.cpp" "$core/base/path_text.cpp" "$core/base/uri_text.cpp" "$core/base/utf8_text.cpp" "$core/archive/archive_journal.cpp" "$core/base/json_reading.cpp" "$core/archive/direct_write.cpp" "$core/archive/archive.cpp" "$core/base/sha256.cpp" "$core/base/os_error.cpp" \
  "$core/base/program_module.cpp" "$core/base/owner_lock.cpp" "$core/base/user_dirs.cpp" "$core/bridge/task_control.cpp" "$core/bridge/page_scripts.cpp" \
  -DPELLUM_MODULE_INSTALLED_DIR='"."' -DPELLUM_HASH_MODULE_FILE='"pellum-hash.so"' \
  $(pkg-config --cflags --libs glib-2.0 nlohmann_json) -pthread -ldl -o "$work/archive_copy_bench"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, $rounds rounds"
now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.4f}')" "$1" "$2"; }
# Cold: the sources' pages dropped (they are clean after the sync that made them).
evict() { python3 -c "
import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)" "$@"; }
warm() { cat "$@" > /dev/null; }

run_cp() { mkdir "$work/cp"; cp "${files[@]}" "$work/cp/"; sync; }
run_ssl() { openssl dgst -sha256 "${files[@]}" > /dev/null; }
run_cs() { mkdir "$work/cs"; cp "${files[@]}" "$work/cs/"; sha256sum "$work/cs"/* > /dev/null; sync; }
run_ours() { line=$("$work/archive_copy_bench" "$work/archive" "${files[@]}"); sync; }
clean() { rm -rf "$work/cp" "$work/cs" "$work/archive"; sync; }

for set in $sets; do
  count="${set%%:*}" size="${set##*:}"
  src="$work/src-$count"
  mkdir -p "$src"
  for i in $(seq 1 "$count"); do head -c "$size" /dev/urandom > "$src/raw_$i.tif"; done
  sync
  files=("$src"/*)
  label="$count x $((size / 1024)) KiB"
  times="$work/times"
  : > "$times"
  tools=(cp ssl cs ours)
  for round in $(seq 1 "$rounds"); do
    for temp in cold warm; do
      for k in 0 1 2 3; do
        tool=${tools[$(((k + round) % 4))]}
        clean
        if [ "$temp" = cold ]; then evict "${files[@]}"; else warm "${files[@]}"; fi
        t0=$(now); "run_$tool"; t1=$(now)
        echo "$temp $round $tool $(elapsed "$t0" "$t1")" >> "$times"
        [ "$tool" = ours ] && echo "$temp $round line $line" >> "$times"
      done
    done
  done
  clean
  journal_line=$("$work/archive_copy_bench" --journal "$work/archive" "${files[@]}"); clean
  plain_line=$("$work/archive_copy_bench" "$work/archive" "${files[@]}"); clean

  python3 - "$label" "$times" "$plain_line" "$journal_line" <<'PY'
import re, statistics, sys
label, path, plain_line, journal_line = sys.argv[1:]
t, lines = {}, {}
for row in open(path):
    temp, rnd, tool, rest = row.split(" ", 3)
    if tool == "line": lines.setdefault(temp, []).append(rest.strip())
    else: t.setdefault(temp, {}).setdefault(tool, {})[rnd] = float(rest)
for temp in ("cold", "warm"):
    m = lambda tool: statistics.median(t[temp][tool].values())
    ratios = [t[temp]["ours"][r] / max(t[temp]["cp"][r], t[temp]["ssl"][r]) for r in t[temp]["ours"]]
    print(f"{label:>18} {temp}: cp {m('cp'):7.3f} s | openssl dgst {m('ssl'):7.3f} s | cp+sha256sum {m('cs'):7.3f} s | "
          f"archive {m('ours'):7.3f} s = {statistics.median(ratios):4.2f} x the slower of cp and openssl "
          f"(rounds {min(ratios):.2f}..{max(ratios):.2f}; goal <= 1.15)")
    print(f"{'':>18}  {lines[temp][-1]}")
seconds = lambda text: float(re.search(r" in ([0-9.]+) s", text).group(1))
plain, journaled = seconds(plain_line), seconds(journal_line)
print(f"{'':>18}  with its journal: {journaled:.3f} s = {journaled / max(plain, 1e-9):4.2f} x the batch without one "
      f"({(journaled - plain) * 1000:+.1f} ms)")
PY
  rm -rf "$src"
done

# A dropped folder against its files named one by one.
tree_files="${TREE_FILES:-20000}"
tree="$work/tree/plate"
for d in $(seq -w 1 100); do
  mkdir -p "$tree/well_$d"
  for i in $(seq 1 $((tree_files / 100))); do printf '%s' "$d-$i" > "$tree/well_$d/ch_$i.tif"; done
done
sync
mapfile -t tree_list < <(find "$tree" -type f | sort)
folder_s=() listed_s=()
for round in 1 2 3; do
  line=$("$work/archive_copy_bench" "$work/archive" "$tree"); rm -rf "$work/archive"
  folder_s+=("$(sed -E 's/.* in ([0-9.]+) s.*/\1/' <<<"$line")")
  line=$("$work/archive_copy_bench" "$work/archive" "${tree_list[@]}"); rm -rf "$work/archive"
  listed_s+=("$(sed -E 's/.* in ([0-9.]+) s.*/\1/' <<<"$line")")
done
python3 - "$tree_files" "${folder_s[*]}" "${listed_s[*]}" <<'PY'
import statistics, sys
count, folder, listed = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
f, l = statistics.median(folder), statistics.median(listed)
print(f"{count} files in 100 folders: as the folder {f:.3f} s, one by one {l:.3f} s = {f / max(l, 1e-9):4.2f} x (median of 3 interleaved rounds)")
PY
