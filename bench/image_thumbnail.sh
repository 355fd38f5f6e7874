#!/bin/sh
# Reduced copies made the way the host makes them (first, then from the cache),
# side by side with vipsthumbnail on the same file and page into the same box,
# in RUNS interleaved rounds: the thumbnail and the 2048 px preview of a
# 20,000 × 20,000 16-bit striped TIFF (about 800 MB), the preview of the second
# page of a three-page 8-bit RGB TIFF, and the preview and thumbnail of the same
# picture as JPEG and PNG. Prints, per case, the median times, the peak memory
# growth of the last run and the median of each round's first answer against
# vipsthumbnail's time (goal: at most 1.2). vipsthumbnail writes its default
# (JPEG), the 16-bit thumbnail PNG as before. Needs libvips-tools and about
# 1.5 GB of free space in the temporary folder. Pin it for steadier figures:
#   taskset -c 2,3 bench/image_thumbnail.sh [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
runs="${1:-3}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The identity header the build generates, and the image module beside the
# bench program, where the core looks for it first in a build tree.
mkdir -p "$out/include/core/desktop"
sed 's/@PROJECT_VERSION@/bench/' "$core/desktop/build_identity.h.in" >"$out/include/core/desktop/build_identity.h"
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -shared -fPIC -fvisibility=hidden -I"$root/src" -I"$out/include" \
  "$root/src/images/image_render_vips.cpp" $(pkg-config --cflags --libs vips nlohmann_json) -o "$out/pellum-images.so"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -DNDEBUG -fPIC -shared -I"$root/src" "$root/src/hash/sha256_evp.cpp" \
  $(pkg-config --cflags --libs libcrypto) -o "$out/pellum-hash.so"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" -I"$out/include" "$here/image_thumbnail_bench.cpp" \
  "$core/archive/file_source.cpp" "$core/archive/file_source_service.cpp" "$core/archive/image_render.cpp" "$core/archive/thumbnail_cache.cpp" \
  "$core/archive/archive.cpp" "$core/base/os_error.cpp" "$core/base/sha256.cpp" "$core/base/uri_text.cpp" \
  "$core/base/program_module.cpp" "$core/base/replacement_file.cpp" "$core/base/user_dirs.cpp" "$core/base/utf8_text.cpp" \
  -DPELLUM_IMAGE_MODULE_FILE='"pellum-images.so"' -DPELLUM_HASH_MODULE_FILE='"pellum-hash.so"' \
  -DPELLUM_MODULE_INSTALLED_DIR='"../lib/pellum-lab"' \
  $(pkg-config --cflags --libs vips glib-2.0 nlohmann_json) -ldl -pthread -o "$out/bench"

gel="$out/gel-20000.tif"
echo "writing the test images ..."
"$out/bench" make "$gel"
"$out/bench" photo "$out/photo-3.tif" 3
"$out/bench" photo "$out/photo.jpg"
"$out/bench" photo "$out/photo.png"
cat "$out"/*.tif "$out"/*.jpg "$out"/*.png > /dev/null  # both sides read from the page cache

# name | image | edge | page (0: the thumbnail's address) | vipsthumbnail's output
cases="16-bit gel, thumbnail|$gel|96|0|png
16-bit gel, preview|$gel|2048|1|jpg
8-bit TIFF page 2 of 3, preview|$out/photo-3.tif|2048|2|jpg
8-bit JPEG, preview|$out/photo.jpg|2048|1|jpg
8-bit JPEG, thumbnail|$out/photo.jpg|96|0|jpg
8-bit PNG, preview|$out/photo.png|2048|1|jpg"

times="$out/times"
: > "$times"
i=1
while [ "$i" -le "$runs" ]; do
  echo "$cases" | while IFS='|' read -r name image edge page ext; do
    vt_in="$image"
    [ "$page" -gt 1 ] && vt_in="${image}[page=$((page - 1))]"
    # The thumbnail's address has no page; the preview's has one.
    set -- "$image" "$edge"
    [ "$page" -gt 0 ] && set -- "$@" "$page"
    ours() {
      rm -rf "$out/cache"
      "$out/bench" first "$out/cache" "$@" | awk -v n="$name" '{ print n "|first|" $3 "|" $10 }' >> "$times"
      "$out/bench" cached "$out/cache" "$@" | awk -v n="$name" '{ print n "|cached|" $3 "|" $10 }' >> "$times"
    }
    theirs() {
      /usr/bin/time -f "%e %M" vipsthumbnail "$vt_in" -s "$edge" -o "$out/vt.$ext" 2>&1 | tail -1 |
        awk -v n="$name" '{ print n "|vips|" $1 * 1000 "|" $2 / 1024 }' >> "$times"
    }
    if [ $((i % 2)) -eq 0 ]; then ours "$@"; theirs; else theirs; ours "$@"; fi
  done
  i=$((i + 1))
done

python3 - "$times" <<'PY'
import statistics, sys
t = {}
order = []
for row in open(sys.argv[1]):
    name, kind, ms, mb = row.rstrip("\n").split("|")
    if name not in t: order.append(name)
    t.setdefault(name, {}).setdefault(kind, []).append((float(ms), float(mb)))
for name in order:
    m = lambda kind: statistics.median(v[0] for v in t[name][kind])
    ratios = [a[0] / b[0] for a, b in zip(t[name]["first"], t[name]["vips"])]
    print(f"{name:>32}: first {m('first'):7.1f} ms (growth {t[name]['first'][-1][1]:6.1f} MB) | cached {m('cached'):5.1f} ms | "
          f"vipsthumbnail {m('vips'):7.1f} ms (peak {t[name]['vips'][-1][1]:6.1f} MB) = {statistics.median(ratios):4.2f} x "
          f"(rounds {min(ratios):.2f}..{max(ratios):.2f}; goal <= 1.2)")
PY
