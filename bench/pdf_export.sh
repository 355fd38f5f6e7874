#!/bin/sh
# Builds the PDF export benchmark, optimised, from the export sources and runs
# it: prints time and file size for the sample project's report and for a
# generated 200-experiment project, then the page counts.
#   bench/pdf_export.sh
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
  "$core/export/export_commands.cpp" "$core/base/replacement_file.cpp" "$core/export/font_search.cpp" "$core/export/pdf_record.cpp" \
  "$core/base/os_error.cpp" "$core/bridge/dispatcher.cpp" "$core/desktop/native_texts.cpp" "$core/desktop/menu_items.cpp" "$core/desktop/app_identity.cpp" \
  $(pkg-config --cflags --libs pangocairo pangoft2 fontconfig cairo-pdf nlohmann_json) -pthread \
  -o "$out/pdf_export_bench"
"$out/pdf_export_bench" "$out"
for f in "$out"/*.pdf; do
  printf '%s: %s pages\n' "$(basename "$f")" "$(pdfinfo "$f" | sed -n 's/^Pages: *//p')"
done
