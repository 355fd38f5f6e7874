#!/usr/bin/env bash
# Installs what Pellum Lab needs on Debian 12, builds it, then either starts
# the program (`run`), runs every test layer and checks the Debian package
# (`test`), or builds the core tests
# and fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them (`asan`).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-run}"
case "$mode" in run|test|asan) ;; *) echo "usage: tools/setup.sh run|test|asan" >&2; exit 2 ;; esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libcurl4-openssl-dev
  libpango1.0-dev libcairo2-dev libfontconfig-dev libx11-dev libssl-dev
  fonts-wqy-zenhei xdg-utils libvips-dev librsvg2-bin libzip-dev libsqlite3-dev libpoppler-glib-dev libtiff-dev libxlsxwriter-dev
)
if [ "$mode" != run ]; then
  # gnumeric: its ssconvert reads the Excel exports back in the page tests.
  packages+=(libgtest-dev googletest webkit2gtk-driver xvfb xauth xdotool poppler-utils dbus-x11 dbus-daemon dbus-bin gnumeric libvips-tools)
  # qpdf: its --check reads the PDF exports back in the export tests.
  packages+=(qpdf)
  # LibreOffice, headless: opens the .docx and .xlsx exports as a user's office suite would.
  packages+=(libreoffice-writer-nogui libreoffice-calc-nogui)
  # Typing through each input method: the Chinese locale's sources (compiled by
  # the test itself), GTK's XIM module's X locale data, IBus with its GTK module.
  packages+=(locales libx11-data ibus ibus-gtk3)
  # The layout check of the C++ sources (.clang-format).
  packages+=(clang-format-14)
  # Signatures read back by openssl, and the local timestamp authority (openssl ts behind python3's http.server).
  packages+=(openssl python3)
fi
if [ "$mode" = test ]; then
  # The Debian package check and the native look: lintian, validators, window screenshots.
  packages+=(lintian desktop-file-utils appstream x11-apps x11-utils file)
fi
if [ "$mode" = asan ]; then
  # clang 19: libstdc++'s std::expected needs its concepts level; libFuzzer comes with its runtime.
  packages+=(clang-19 libclang-rt-19-dev)
  # The static checks run by hand (.clang-tidy: version 19 reads C++23 and libstdc++'s std::expected, 14 does not).
  packages+=(clang-tidy-19)
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

npm ci --no-audit --no-fund --loglevel=error

if [ "$mode" = run ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Pellum Lab under Xvfb (a virtual display you cannot see)."
    command -v xvfb-run >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q xvfb xauth
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/pellum-lab
  fi
  exec ./build/pellum-lab
fi

if [ "$mode" = asan ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  exec ctest --preset asan
fi

cmake --preset test >/dev/null
cmake --build --preset test

# The Debian package holds the shipped program: the default preset's release
# build, without the test seams. It is built at the lowest priority while the
# test suite runs (the suite spends much of its time waiting on the web view),
# and the package check runs once both are done.
cmake --preset default >/dev/null
package_log=build/package-build.log
# A session of its own, so that the whole build can be stopped as one group.
setsid nice -n 19 cmake --build --preset default --parallel "$(nproc)" >"$package_log" 2>&1 &
package_build=$!
suite=0
ctest --preset test || suite=$?
# Whatever is left of it no longer competes with the suite: it is stopped and
# finished at normal priority (ninja keeps what it has built).
kill -INT -- "-$package_build" 2>/dev/null || true
wait "$package_build" || true
if ! cmake --build --preset default >>"$package_log" 2>&1; then
  cat "$package_log" >&2
  echo "the release build for the package failed" >&2
  exit 1
fi
PELLUM_PACKAGE_INSTALL=required ctest --preset package
exit "$suite"
