#!/bin/sh
# Exports a generated project folder (default 2,000 files, 2 GB) into an .eln
# with the export's ZIP writer, built optimised, and stores the same folder with
# `zip -0 -r`; prints both times, their ratio and the writer's memory growth.
#   bench/eln_export.sh        (COUNT and SIZE_KB override the folder; BENCH_DIR its place)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
count="${COUNT:-2000}" size_kb="${SIZE_KB:-1024}"
command -v zip >/dev/null || { echo "zip is needed for the comparison (apt-get install zip)" >&2; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/pellum-eln-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046  # pkg-config output is a list of flags
# The hash and zip modules beside the benchmark, where the core looks for them.
g++ -std=c++23 -O2 -DNDEBUG -fPIC -shared -I"$root/src" "$root/src/hash/sha256_evp.cpp" \
  $(pkg-config --cflags --libs libcrypto) -o "$work/pellum-hash.so"
g++ -std=c++23 -O2 -DNDEBUG -fPIC -shared -I"$root/src" "$root/src/zip/zip_module.cpp" \
  $(pkg-config --cflags --libs libzip) -o "$work/pellum-zip.so"
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" "$here/eln_export_bench.cpp" \
  "$core/export/eln_zip.cpp" "$core/export/zip_module.cpp" "$core/base/replacement_file.cpp" "$core/base/os_error.cpp" \
  "$core/base/sha256.cpp" "$core/base/program_module.cpp" \
  -DPELLUM_MODULE_INSTALLED_DIR='"."' -DPELLUM_HASH_MODULE_FILE='"pellum-hash.so"' -DPELLUM_ZIP_MODULE_FILE='"pellum-zip.so"' \
  $(pkg-config --cflags glib-2.0 nlohmann_json libzip) $(pkg-config --libs glib-2.0) -pthread -ldl -o "$work/eln_export_bench"

mkdir -p "$work/project"
i=1
while [ "$i" -le "$count" ]; do
  head -c "$((size_kb * 1024))" /dev/urandom > "$work/project/file_$i.raw"
  i=$((i + 1))
done
sync
echo "folder: $count files of $size_kb KB"

now() { date +%s.%N; }
t0=$(now); "$work/eln_export_bench" "$work/project" "$work/out.eln"; sync; t1=$(now)
rm -f "$work/out.eln"
t2=$(now); (cd "$work" && zip -0 -r -q zipped.zip project); sync; t3=$(now)
python3 - "$t0" "$t1" "$t2" "$t3" <<'PY'
import sys
t0, t1, t2, t3 = map(float, sys.argv[1:])
ours, zip0 = t1 - t0, t3 - t2
print(f"eln export {ours:7.2f} s   zip -0 -r {zip0:7.2f} s   ratio {ours / zip0:5.2f}x (goal: at most 1.3x)")
PY
