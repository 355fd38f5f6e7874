#!/bin/sh
# Thumbnail of a 20,000 × 20,000 16-bit striped TIFF (about 800 MB), made the
# way the host makes it (first, then from the cache), side by side with
# vipsthumbnail on the same file. Prints times and peak memory growth.
# Needs libvips-tools and about 1 GB of free space in the temporary folder.
#   bench/image_thumbnail.sh [RUNS]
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
  "$core/base/program_module.cpp" \
  -DPELLUM_IMAGE_MODULE_FILE='"pellum-images.so"' -DPELLUM_HASH_MODULE_FILE='"pellum-hash.so"' \
  -DPELLUM_MODULE_INSTALLED_DIR='"../lib/pellum-lab"' \
  $(pkg-config --cflags --libs vips nlohmann_json) -ldl -pthread -o "$out/bench"

image="$out/gel-20000.tif"
echo "writing $image ..."
"$out/bench" make "$image"
ls -l "$image" | awk '{ printf "file size %.0f MB\n", $5 / 1048576 }'
cat "$image" > /dev/null  # both sides read from the page cache

i=1
while [ "$i" -le "$runs" ]; do
  rm -rf "$out/cache"
  "$out/bench" first "$out/cache" "$image"
  "$out/bench" cached "$out/cache" "$image"
  /usr/bin/time -f "vipsthumbnail %e s  peak memory %M KB" vipsthumbnail "$image" -s 96 -o "$out/vt.png" 2>&1 |
    awk '/vipsthumbnail/ { printf "vipsthumbnail %8.1f ms  peak memory %6.1f MB\n", $2 * 1000, $6 / 1024 }'
  i=$((i + 1))
done
