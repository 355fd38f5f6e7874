#!/bin/sh
# Builds the updater download benchmark, optimised, from the updater sources
# (with the transfer program beside it, where the HTTP client looks in a build
# tree) and runs it against a loopback server: prints throughput, peak memory
# growth and progress-event figures, and the curl command's time for the same
# body. Optional argument: body size in MiB (default 256).
#   bench/update_download.sh [MiB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The identity header the build would generate (version, ids, sites).
cmake -DOUT="$out/include" -P "$root/cmake/write_build_identity.cmake"
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" "$root/src/fetch/fetch_main.cpp" $(pkg-config --cflags --libs libcurl) \
  -o "$out/pellum-lab-fetch"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" -I"$out/include" -I"$root/tests/core" "$here/update_download_bench.cpp" \
  "$core/update/update_download.cpp" "$core/update/update_check.cpp" "$core/update/update_config.cpp" "$core/update/update_digest.cpp" \
  "$core/base/sha256.cpp" \
  "$core/update/http_client.cpp" "$core/update/version_compare.cpp" "$core/bridge/page_scripts.cpp" "$core/desktop/app_identity.cpp" "$core/desktop/native_texts.cpp" "$core/desktop/menu_items.cpp" "$core/update/update_linux.cpp" "$core/base/json_reading.cpp" \
  "$core/base/os_error.cpp" \
  $(pkg-config --cflags --libs glib-2.0 nlohmann_json libcrypto) -pthread \
  -o "$out/update_download_bench"
TMPDIR="$out" "$out/update_download_bench" "${1:-256}"
