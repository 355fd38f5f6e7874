#!/usr/bin/env bash
# Copies a batch of files into the archive through the command harness and
# through cp on the same disk, and prints both times and their ratio.
#   bench/archive_copy.sh [BUILD_DIR]   (BIG_COUNT, BIG_MB, SMALL_COUNT, SMALL_KB override the batch)
set -euo pipefail
build="${1:-build}"
cmd="$(cd "$(dirname "$0")/.." && pwd)/$build/pellum-lab-cmd"
[ -x "$cmd" ] || { echo "no $cmd: build first" >&2; exit 1; }
big_count="${BIG_COUNT:-20}" big_mb="${BIG_MB:-50}" small_count="${SMALL_COUNT:-2000}" small_kb="${SMALL_KB:-20}"

work="$(mktemp -d "${BENCH_DIR:-$PWD}/pellum-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/small"
for i in $(seq 1 "$big_count"); do head -c "$((big_mb * 1024 * 1024))" /dev/urandom > "$work/big/raw_$i.tif"; done
for i in $(seq 1 "$small_count"); do head -c "$((small_kb * 1024))" /dev/urandom > "$work/small/well_$i.csv"; done
sync

now() { date +%s.%N; }
paths_json() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1:]))' "$@"; }

run() {
  local label="$1" dir="$2"
  local args
  args="$(python3 -c 'import json,sys,glob; print(json.dumps({"root":sys.argv[1],"projectCode":"BENCH","tplCode":"WB","date":"20261113","startSeq":1,"paths":sorted(glob.glob(sys.argv[2]+"/*"))}))' "$work/archive-$label" "$dir")"
  local t0 t1 t2 t3 s0 s1
  # The harness's own start (toolkit, libraries) is measured apart from the copy.
  s0=$(now); "$cmd" default_root > /dev/null; s1=$(now)
  t0=$(now); "$cmd" copy_into_archive "$args" > /dev/null; sync; t1=$(now)
  mkdir -p "$work/cp-$label"
  t2=$(now); cp "$dir"/* "$work/cp-$label/"; sync; t3=$(now)
  python3 - "$label" "$t0" "$t1" "$t2" "$t3" "$s0" "$s1" <<'PY'
import sys
label, t0, t1, t2, t3, s0, s1 = sys.argv[1], *map(float, sys.argv[2:])
ours, cp, start = t1 - t0, t3 - t2, s1 - s0
net = max(ours - start, 1e-6)
print(f"{label:>6}: copy_into_archive {ours:7.3f} s (harness start {start:5.3f} s, copy {net:7.3f} s)"
      f"   cp {cp:7.3f} s   speed vs cp {cp / ours:5.2f}x whole, {cp / net:5.2f}x copy alone")
PY
  rm -rf "$work/archive-$label" "$work/cp-$label"
}

echo "batch: $big_count x ${big_mb} MB, $small_count x ${small_kb} KB in $work"
run big "$work/big"
run small "$work/small"
