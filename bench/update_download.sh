#!/bin/sh
# Builds the updater download benchmark, optimised, from the updater sources
# and runs it against a loopback server: prints throughput, peak memory growth
# and progress-event figures. Optional argument: body size in MiB (default 256).
#   bench/update_download.sh [MiB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" -I"$root/tests/core" "$here/update_download_bench.cpp" \
  "$core/update_download.cpp" "$core/update_check.cpp" "$core/update_config.cpp" "$core/update_digest.cpp" \
  "$core/sha256.cpp" \
  "$core/http_client.cpp" "$core/version_compare.cpp" "$core/page_scripts.cpp" "$core/app_identity.cpp" \
  "$core/os_error.cpp" \
  $(pkg-config --cflags --libs libcurl glib-2.0 nlohmann_json libcrypto) -pthread \
  -o "$out/update_download_bench"
TMPDIR="$out" "$out/update_download_bench" "${1:-256}"
