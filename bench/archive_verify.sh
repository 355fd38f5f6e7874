#!/usr/bin/env bash
# Verifying archived files against `openssl dgst -sha256` over the same files,
# in ROUNDS interleaved rounds (the order alternating), each round once cold
# (the files dropped from the page cache first, with posix_fadvise DONTNEED,
# since dropping every cache needs root) and once warm (the files read just
# before). Prints, per set and temperature, the median times and the median of
# each round's verify time against openssl's in that round (goal: at most
# 1.05). The load average is printed first: other work on the machine shows in
# every figure. Pin it to cores of its own for steadier figures:
#   taskset -c 2,3 bench/archive_verify.sh
# Sets (override with SETS="count:bytes ..."): 2,000 x 20 KB, 20 x 50 MB.
# ROUNDS (default 5) rounds per set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
sets="${SETS:-2000:20480 20:52428800}"
rounds="${ROUNDS:-5}"

work="$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/pellum-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The hash module beside the benchmark, where the core looks for it.
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -fPIC -shared -I"$root/src" "$root/src/hash/sha256_evp.cpp" \
  $(pkg-config --cflags --libs libcrypto) -o "$work/pellum-hash.so"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" "$here/archive_verify_bench.cpp" \
  "$core/archive/archive_verify.cpp" "$core/archive/archive_copy.cpp" "$core/archive/direct_write.cpp" \
  "$core/archive/archive.cpp" "$core/base/sha256.cpp" "$core/base/os_error.cpp" "$core/base/program_module.cpp" \
  "$core/base/owner_lock.cpp" "$core/base/user_dirs.cpp" "$core/base/utf8_text.cpp" \
  -DPELLUM_MODULE_INSTALLED_DIR='"."' -DPELLUM_HASH_MODULE_FILE='"pellum-hash.so"' \
  $(pkg-config --cflags --libs glib-2.0 nlohmann_json) -pthread -ldl -o "$work/archive_verify_bench"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, $rounds rounds"
now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.4f}')" "$1" "$2"; }
evict() { python3 -c "
import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)" "$@"; }
warm() { cat "$@" > /dev/null; }
run_ssl() { openssl dgst -sha256 "${files[@]}" > /dev/null; }
run_ours() { "$work/archive_verify_bench" "${files[@]}" > /dev/null; }

for set in $sets; do
  count="${set%%:*}" size="${set##*:}"
  src="$work/src-$count"
  mkdir -p "$src"
  for i in $(seq 1 "$count"); do head -c "$size" /dev/urandom > "$src/P_WB_20261113_$i.tif"; done
  sync
  files=("$src"/*)
  label="$count x $((size / 1024)) KiB"
  times="$work/times"
  : > "$times"
  tools=(ssl ours)
  for round in $(seq 1 "$rounds"); do
    for temp in cold warm; do
      for k in 0 1; do
        tool=${tools[$(((k + round) % 2))]}
        if [ "$temp" = cold ]; then evict "${files[@]}"; else warm "${files[@]}"; fi
        t0=$(now); "run_$tool"; t1=$(now)
        echo "$temp $round $tool $(elapsed "$t0" "$t1")" >> "$times"
      done
    done
  done
  python3 - "$label" "$times" <<'PY'
import statistics, sys
label, path = sys.argv[1:]
t = {}
for row in open(path):
    temp, rnd, tool, secs = row.split()
    t.setdefault(temp, {}).setdefault(tool, {})[rnd] = float(secs)
for temp in ("cold", "warm"):
    m = lambda tool: statistics.median(t[temp][tool].values())
    ratios = [t[temp]["ours"][r] / t[temp]["ssl"][r] for r in t[temp]["ours"]]
    print(f"{label:>18} {temp}: openssl dgst {m('ssl'):7.3f} s | verify {m('ours'):7.3f} s = "
          f"{statistics.median(ratios):4.2f} x openssl (rounds {min(ratios):.2f}..{max(ratios):.2f}; goal <= 1.05)")
PY
  rm -rf "$src"
done
