#!/usr/bin/env bash
# usage: with_xvfb.sh COMMAND [ARGS...]
#
# Runs COMMAND on a virtual X display of its own, inside a private D-Bus session.
# Xvfb chooses a free display number itself (-displayfd) and reports it on a
# pipe, so several runs started at once never pick the same display. The server
# is always stopped when COMMAND ends; COMMAND's exit status is passed on.
set -uo pipefail

[ "$#" -gt 0 ] || { echo "usage: with_xvfb.sh COMMAND [ARGS...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/pellum-xvfb.XXXXXX") || exit 1
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!

# The read ends with the number once the server accepts connections, or with
# nothing if the server exits first (the pipe's writer closes).
display=""
read -r -t 60 display <"$dir/display"
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "with_xvfb: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display"
dbus-run-session -- "$@"
