#!/usr/bin/env bash
# The executables start without libvips and its format libraries: only the
# image module, opened on the first image, links it. Each file's whole list of
# shared libraries, as the dynamic loader resolves it, comes from ldd; the
# module must show libvips, or the look-up below would see nothing anywhere.
# usage: image_library_check.sh MODULE EXECUTABLE...
set -euo pipefail
module=$1
shift
status=0
# Read whole before matching: grep -q would close the pipe on ldd, which pipefail reports.
if ! grep -q 'libvips\.so' <<<"$(ldd "$module")"; then
  echo "$module does not link libvips" >&2
  status=1
fi
for exe in "$@"; do
  if grep 'libvips' <<<"$(ldd "$exe")"; then
    echo "$exe maps libvips when it starts" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "libvips only in $module"
exit "$status"
