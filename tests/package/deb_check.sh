#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the shipped program
# (the default preset's release build, without the test seams), checked by
# lintian and the desktop validators, installed, started from the installed
# applications on the X display this runs on, found by its application id,
# and removed again without leaving its files behind.
# usage: deb_check.sh SOURCE_DIR WORK_DIR APP_ID LAUNCHER IMAGE_MODULE FETCH_PROGRAM HASH_MODULE ZIP_MODULE TEXT_MODULE XLSX_MODULE
#   LAUNCHER: the launch_desktop_entry tool.
#   IMAGE_MODULE, FETCH_PROGRAM, HASH_MODULE, ZIP_MODULE, TEXT_MODULE: where the modules and the transfer program belong,
#   relative to /usr.
# Installing needs root or non-interactive sudo. Without either the check is
# skipped (exit 77), unless PELLUM_PACKAGE_INSTALL=required (CI) makes that a failure.
set -euo pipefail
src=$1
work=$2
app_id=$3
launcher=$4
image_module=usr/$5
fetch_program=usr/$6
hash_module=usr/$7
zip_module=usr/$8
text_module=usr/$9
xlsx_module=usr/${10}
mkdir -p "$work"

echo "== release build and package"
# The default preset's tree: tools/setup.sh test builds it while the test suite runs,
# so this is mostly a check that it is up to date.
(cd "$src" && cmake --preset default >/dev/null && cmake --build --preset default)
build="$src/build"
rm -f "$build"/pellum-lab_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/pellum-lab_*.deb)
echo "$deb"

echo "== package contents and dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libbrotli1 libvips42 libzip4 fonts-wqy-zenhei; do
  grep -q "\b$lib\b" <<<"$depends" || { echo "missing dependency $lib" >&2; exit 1; }
done
root="$work/deb-root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/pellum-lab "$image_module" "$fetch_program" "$hash_module" "$zip_module" "$text_module" "$xlsx_module" "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
         "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/icons/hicolor/16x16/apps/$app_id.png" \
         "usr/share/icons/hicolor/512x512/apps/$app_id.png" usr/share/man/man1/pellum-lab.1.gz \
         usr/share/doc/pellum-lab/copyright; do
  [ -e "$root/$f" ] || { echo "not in the package: $f" >&2; exit 1; }
done
# libvips comes with the image module alone, opened on the first image shown.
grep -q 'NEEDED.*\[libvips\.so' <<<"$(readelf -d "$root/$image_module")" || { echo "the image module does not link libvips" >&2; exit 1; }
if readelf -d "$root/usr/bin/pellum-lab" | grep 'NEEDED.*vips'; then echo "the program links libvips itself" >&2; exit 1; fi
# libcurl and the TLS libraries come with the transfer program alone.
grep -q 'NEEDED.*\[libcurl\.so' <<<"$(readelf -d "$root/$fetch_program")" || { echo "the transfer program does not link libcurl" >&2; exit 1; }
if readelf -d "$root/usr/bin/pellum-lab" | grep 'NEEDED.*curl'; then echo "the program links libcurl itself" >&2; exit 1; fi
# libcrypto comes with the hash module, libzip (which links it too) with the zip module.
grep -q 'NEEDED.*\[libcrypto\.so' <<<"$(readelf -d "$root/$hash_module")" || { echo "the hash module does not link libcrypto" >&2; exit 1; }
grep -q 'NEEDED.*\[libzip\.so' <<<"$(readelf -d "$root/$zip_module")" || { echo "the zip module does not link libzip" >&2; exit 1; }
if readelf -d "$root/usr/bin/pellum-lab" | grep -E 'NEEDED.*(crypto|libzip)'; then echo "the program links libcrypto or libzip itself" >&2; exit 1; fi
# poppler and libtiff come with the text module, opened on the first PDF or TIFF the search reads.
grep -q 'NEEDED.*\[libpoppler-glib\.so' <<<"$(readelf -d "$root/$text_module")" || { echo "the text module does not link poppler-glib" >&2; exit 1; }
if readelf -d "$root/usr/bin/pellum-lab" | grep -E 'NEEDED.*(poppler|tiff)'; then echo "the program links poppler or libtiff itself" >&2; exit 1; fi
[ "$("$root/usr/bin/pellum-lab" --version)" = "pellum-lab $(dpkg-deb -f "$deb" Version)" ]
# The shipped program has no test seams: it refuses the driver's option and holds none of their names.
if "$root/usr/bin/pellum-lab" --automation >/dev/null 2>&1; then
  echo "the shipped program must refuse --automation" >&2
  exit 1
fi
for seam in PELLUM_DIALOG_ANSWERS PELLUM_PRODUCT_SITE; do
  if grep -q "$seam" "$root/usr/bin/pellum-lab"; then echo "the shipped program holds the test seam $seam" >&2; exit 1; fi
done

echo "== validators"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml"
lintian --fail-on error,warning --info "$deb"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  elif [ "${PELLUM_PACKAGE_INSTALL:-}" = required ]; then
    echo "installing the package needs root or sudo without a password" >&2
    exit 1
  else
    echo "== neither root nor sudo: the installation is left to the CI machine"
    exit 77
  fi
fi
apt_get() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }

# One installation at a time on this machine, whoever runs the suite.
exec 8>/tmp/pellum-lab-package-check.lock
flock 8
if dpkg-query -W -f='${Status}' pellum-lab 2>/dev/null | grep -q "install ok installed"; then
  echo "pellum-lab is already installed on this machine; the check would replace it" >&2
  exit 1
fi
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  apt_get remove --purge pellum-lab >/dev/null 2>&1 || true
  rm -rf "${home:-}"
}
trap cleanup EXIT

echo "== install"
apt_get install --no-install-recommends "$deb" >"$work/apt.log" || { cat "$work/apt.log" >&2; exit 1; }
dpkg -L pellum-lab >"$work/installed-files"
[ -x /usr/bin/pellum-lab ]
# Every library the image module needs is there once the package's dependencies are.
if ldd "/$image_module" | grep 'not found'; then echo "the installed image module lacks libraries" >&2; exit 1; fi

echo "== start it from the installed applications and find its window by the application id"
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
"$launcher" "$app_id" >"$work/launch.out"
cat "$work/launch.out"
grep -Eq "^icon /usr/share/icons/hicolor/[^/]+/apps/$app_id\.(png|svg)$" "$work/launch.out"
pid=$(sed -n 's/^pid //p' "$work/launch.out")
# The program's window: a visible window of the class, owned by the launched
# process, carrying its icon. Each property is waited for, not read once: the
# window may become visible a moment before the window manager properties of
# the newest one are read back.
window_ready() {
  local w
  for w in $(xdotool search --onlyvisible --class "^${app_id}\$" 2>/dev/null); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -q "\"$app_id\", \"$app_id\"" || continue
    [ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null | sed 's/.* = //')" = "$pid" ] || continue
    xprop -id "$w" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL)" || continue
    echo "$w"
    return 0
  done
  return 1
}
win=""
for _ in $(seq 1 1200); do
  win=$(window_ready || true)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; exit 1; }
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "no visible window of class $app_id owned by process $pid with an icon; windows of the class:" >&2
  for w in $(xdotool search --class "^${app_id}\$" 2>/dev/null); do
    echo "window $w:" >&2
    xprop -id "$w" WM_CLASS WM_NAME _NET_WM_PID 2>&1 | sed 's/^/  /' >&2
    xprop -id "$w" _NET_WM_ICON 2>&1 | head -c 120 | sed 's/^/  /' >&2
    echo >&2
    xwininfo -id "$w" 2>&1 | grep -E "Map State|geometry" | sed 's/^/  /' >&2
  done
  exit 1
fi
# Checked only now: the desktop may start the program through a helper that then becomes it.
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = /usr/bin/pellum-lab ] || { echo "the launched process runs $exe" >&2; exit 1; }
kill "$pid"
# The program is no child of this script: wait until it is gone (or only a zombie is left).
while [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do sleep 0.1; done
pid=""

echo "== remove"
apt_get remove --purge pellum-lab >/dev/null
if dpkg-query -W -f='${Status}' pellum-lab 2>/dev/null | grep -q "installed"; then
  echo "pellum-lab is still installed" >&2
  exit 1
fi
while read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then echo "left behind: $path" >&2; exit 1; fi
done <"$work/installed-files"
echo "package check passed"
