#!/usr/bin/env bash
# A heavy library is mapped by one file of the program alone (the image module
# for libvips, the transfer program for libcurl and its TLS libraries): the
# executables start without it. Each file's whole list of shared libraries, as
# the dynamic loader resolves it, comes from ldd; the holder must show the
# library, or the look-up below would see nothing anywhere.
# usage: library_holder_check.sh LIBRARY HOLDER EXECUTABLE...
#   LIBRARY: the library's name as ldd prints it, up to ".so" (libvips, libcurl).
set -euo pipefail
library=$1
holder=$2
shift 2
status=0
# ldd on a file that is not there finds no library in it either.
for file in "$holder" "$@"; do
  if [ ! -f "$file" ]; then
    echo "$file is not there" >&2
    exit 1
  fi
done
# Read whole before matching: grep -q would close the pipe on ldd, which pipefail reports.
if ! grep -q "$library\.so" <<<"$(ldd "$holder")"; then
  echo "$holder does not link $library" >&2
  status=1
fi
for exe in "$@"; do
  if grep "$library\.so" <<<"$(ldd "$exe")"; then
    echo "$exe maps $library when it starts" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$library only in $holder"
exit "$status"
