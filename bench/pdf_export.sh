#!/bin/sh
# Builds the PDF export benchmark, optimised, from the export sources and runs
# it: prints time and file size for the sample project's report and for a
# generated 200-experiment project, the same with a table and a 16-bit TIFF
# per experiment against it (ratio), and the workbook; then the page counts.
# The images go through the image module of the test build beside it.
#   bench/pdf_export.sh [BUILD_DIR]   (default build-test)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The identity header the build would generate (version, ids, sites).
cmake -DOUT="$out/include" -P "$root/cmake/write_build_identity.cmake"
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" -I"$out/include" "$here/pdf_export_bench.cpp" \
  "$core/export/export_commands.cpp" "$core/base/replacement_file.cpp" "$core/export/font_search.cpp" "$core/export/pdf_record.cpp" "$core/export/xlsx_writer.cpp" "$core/export/xlsx_module.cpp" \
  "$core/archive/image_render.cpp" "$core/base/program_module.cpp" \
  "$core/base/os_error.cpp" "$core/base/utf8_text.cpp" "$core/bridge/dispatcher.cpp" "$core/desktop/native_texts.cpp" "$core/desktop/menu_items.cpp" "$core/desktop/app_identity.cpp" \
  -DPELLUM_XLSX_MODULE_FILE='"pellum-xlsx.so"' -DPELLUM_IMAGE_MODULE_FILE='"pellum-images.so"' -DPELLUM_MODULE_INSTALLED_DIR='"../lib/pellum-lab/modules"' \
  $(pkg-config --cflags --libs pangocairo pangoft2 fontconfig cairo-pdf nlohmann_json) -ldl -pthread \
  -o "$out/pdf_export_bench"
build="${1:-$root/build-test}"
cp "$build/pellum-images.so" "$build/pellum-xlsx.so" "$out/"
# Two 2048 x 1536 16-bit TIFFs: noise (the worst case: nothing compresses)
# and a smooth gradient (closer to a gel or a micrograph).
vips gaussnoise "$out/noise.v" 2048 1536 --mean 30000 --sigma 8000
vips cast "$out/noise.v" "$out/noise16.tif" ushort
vips xyz "$out/xyz.v" 2048 1536
vips extract_band "$out/xyz.v" "$out/x.v" 0
vips linear "$out/x.v" "$out/ramp.v" 30 0
vips cast "$out/ramp.v" "$out/smooth16.tif" ushort
for image in smooth16 noise16; do
  echo "image: $image.tif"
  "$out/pdf_export_bench" "$out" "$out/$image.tif"
done
for f in "$out"/*.pdf; do
  printf '%s: %s pages\n' "$(basename "$f")" "$(pdfinfo "$f" | sed -n 's/^Pages: *//p')"
done
