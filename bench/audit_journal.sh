#!/bin/sh
# Builds an audit journal of 100,000 entries (COUNT overrides) with the host's
# appending, built optimised, and prints the time of its first page against
# `tail -n 50` and of its chain check against `sha256sum`, timed in the same
# interleaved rounds (ROUNDS, default 9; medians).
#   bench/audit_journal.sh        (BENCH_DIR: where the journal is made)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
core="$root/src/core"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/pellum-audit-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The hash module beside the benchmark, where the core looks for it.
# shellcheck disable=SC2046  # pkg-config output is a list of flags
g++ -std=c++23 -O2 -DNDEBUG -fPIC -shared -I"$root/src" "$root/src/hash/sha256_evp.cpp" \
  $(pkg-config --cflags --libs libcrypto) -o "$work/pellum-hash.so"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" "$here/audit_journal_bench.cpp" \
  "$core/workspace/audit_journal.cpp" "$core/base/sha256.cpp" "$core/base/program_module.cpp" "$core/base/os_error.cpp" "$core/base/utf8_text.cpp" \
  -DPELLUM_MODULE_INSTALLED_DIR='"."' -DPELLUM_HASH_MODULE_FILE='"pellum-hash.so"' \
  $(pkg-config --cflags glib-2.0 nlohmann_json) $(pkg-config --libs glib-2.0) -pthread -ldl -o "$work/audit_journal_bench"
mkdir -p "$work/root"
"$work/audit_journal_bench" "$work/root" "${COUNT:-100000}" "${ROUNDS:-9}"
