#!/usr/bin/env bash
# What the dynamic loader costs the program before main: the shared libraries
# it resolves (ldd) and the loader's own start-up time as glibc counts it
# (LD_DEBUG=statistics, in CPU cycles), median of RUNS runs of `--version`,
# which returns as soon as main runs. Several binaries are run interleaved,
# e.g. a build before and after a change:
#   bench/loader.sh build-bench/pellum-lab /path/to/other/pellum-lab [RUNS]
set -euo pipefail
runs=15
bins=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+$ ]]; then runs=$arg; else bins+=("$arg"); fi
done
[ "${#bins[@]}" -gt 0 ] || bins=(build-bench/pellum-lab)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < runs; i++)); do
  for n in "${!bins[@]}"; do
    LD_DEBUG=statistics "${bins[$n]}" --version 2>&1 >/dev/null |
      sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p' >>"$out/$n"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${!bins[@]}"; do
  libs=$(ldd "${bins[$n]}" | grep -c '=>' || true)
  median=$(sort -n "$out/$n" | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1e6 }')
  vips=$(ldd "${bins[$n]}" | grep -c 'libvips' || true)
  printf '%-60s %4d libraries (%d libvips)  loader %7s M cycles (median of %d)\n' "${bins[$n]}" "$libs" "$vips" "$median" "$runs"
done
