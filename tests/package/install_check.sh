#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts exactly the program, its image,
# hash, zip, text and workbook modules, its transfer program and its desktop files where GNUInstallDirs says,
# the installed transfer program runs, and the installed desktop entry and
# metainfo pass their validators.
# usage: install_check.sh BUILD_DIR APP_ID IMAGE_MODULE FETCH_PROGRAM HASH_MODULE ZIP_MODULE TEXT_MODULE XLSX_MODULE
#   IMAGE_MODULE, FETCH_PROGRAM, HASH_MODULE, ZIP_MODULE, TEXT_MODULE, XLSX_MODULE: where each belongs, relative to the prefix.
set -euo pipefail
build=$1
app_id=$2
image_module=$3
fetch_program=$4
hash_module=$5
zip_module=$6
text_module=$7
xlsx_module=$8
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
expected=(
  bin/pellum-lab
  "$image_module"
  "$fetch_program"
  "$hash_module"
  "$zip_module"
  "$text_module"
  "$xlsx_module"
  "share/applications/$app_id.desktop"
  share/doc/pellum-lab/changelog.gz
  share/doc/pellum-lab/copyright
)
for size in 16 24 32 48 64 128 256 512; do expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done
expected+=(
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  share/man/man1/pellum-lab.1.gz
  "share/metainfo/$app_id.metainfo.xml"
)
got=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "installed files differ from the expected ones:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
[ -x "$prefix/bin/pellum-lab" ]
# The transfer program answers from where it is installed: a refused connection
# to a closed port comes back as a failure frame (type byte "F").
answer=$("$prefix/$fetch_program" "http://127.0.0.1:1/" agent "http://127.0.0.1:1" 2000 1024 5 | tr -d '\000')
[ "${answer:0:1}" = F ] || { echo "the installed transfer program gave no failure frame: '$answer'" >&2; exit 1; }
for size in 16 48 512; do
  file -b "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "PNG image data, $size x $size," \
    || { echo "the ${size}px icon is not a ${size}x${size} PNG" >&2; exit 1; }
done
gzip -t "$prefix/share/man/man1/pellum-lab.1.gz"
zcat "$prefix/share/man/man1/pellum-lab.1.gz" | grep -q '^\.TH PELLUM-LAB 1'
desktop-file-validate "$prefix/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null
echo "install check passed"
