#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from a release build,
# checked by lintian and the desktop validators, installed, started from its
# installed path on the X display this runs on, found by its application id,
# and removed again without leaving its files behind.
# usage: deb_check.sh SOURCE_DIR WORK_DIR APP_ID
set -euo pipefail
src=$1
work=$2
app_id=$3
build="$work/package-build"

echo "== release build and package"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLUM_AUTOMATION=OFF -DPELLUM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/pellum-lab_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pellum-lab_*.deb)
echo "$deb"

echo "== package contents and dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libbrotli1 fonts-wqy-zenhei; do
  grep -q "$lib" <<<"$depends" || { echo "missing dependency $lib" >&2; exit 1; }
done
root="$work/deb-root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/pellum-lab "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
         "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/icons/hicolor/16x16/apps/$app_id.png" \
         "usr/share/icons/hicolor/512x512/apps/$app_id.png" usr/share/man/man1/pellum-lab.1.gz \
         usr/share/doc/pellum-lab/copyright; do
  [ -e "$root/$f" ] || { echo "not in the package: $f" >&2; exit 1; }
done
[ "$("$root/usr/bin/pellum-lab" --version)" = "pellum-lab $(dpkg-deb -f "$deb" Version)" ]
if "$root/usr/bin/pellum-lab" --automation >/dev/null 2>&1; then
  echo "the shipped program must refuse --automation" >&2
  exit 1
fi

echo "== validators"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml"
lintian --fail-on error,warning --info "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "== not root: installing the package is left to the CI machine"
  exit 77
fi

# One installation at a time on this machine, whoever runs the suite.
exec 8>/tmp/pellum-lab-package-check.lock
flock 8
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  apt-get remove -y --purge -o DPkg::Lock::Timeout=600 pellum-lab >/dev/null 2>&1 || true
  rm -rf "${home:-}"
}
trap cleanup EXIT

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "$deb" >/dev/null
dpkg -L pellum-lab >"$work/installed-files"
[ -x /usr/bin/pellum-lab ]

echo "== start the installed program and find its window by the application id"
home=$(mktemp -d)
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  /usr/bin/pellum-lab >"$work/program.log" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 900); do
  win=$(xdotool search --onlyvisible --class "^${app_id}\$" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/program.log" >&2; echo "the program ended" >&2; exit 1; }
  sleep 0.1
done
[ -n "$win" ] || { echo "no window with the class $app_id" >&2; exit 1; }
xprop -id "$win" WM_CLASS | grep -q "\"$app_id\", \"$app_id\""
xprop -id "$win" _NET_WM_ICON | grep -q "_NET_WM_ICON(CARDINAL)"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

echo "== remove"
apt-get remove -y --purge -o DPkg::Lock::Timeout=600 pellum-lab >/dev/null
! dpkg -s pellum-lab >/dev/null 2>&1
while read -r path; do
  if [ -f "$path" ]; then echo "left behind: $path" >&2; exit 1; fi
done <"$work/installed-files"
echo "package check passed"
