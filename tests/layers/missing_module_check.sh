#!/usr/bin/env bash
# A program whose hash module is not installed stops at start and names what it
# looked for, instead of running until the first file is hashed. The program is
# linked (or copied) into a folder of its own, first without the module beside
# it, then with it.
# usage: missing_module_check.sh PROGRAM HASH_MODULE SCRATCH_PARENT
set -euo pipefail
program=$1
module=$2
scratch=$(mktemp -d "$3/missing-module.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
copy="$scratch/bin/$(basename "$program")"
ln "$program" "$copy" 2>/dev/null || cp "$program" "$copy"

status=0
set +e
"$copy" app_version >"$scratch/out" 2>"$scratch/err"
code=$?
set -e
if [ "$code" -ne 1 ] || ! grep -q "找不到散列模块：" "$scratch/err"; then
  echo "without the hash module: exit $code, error output:" >&2
  cat "$scratch/err" >&2
  status=1
fi

ln "$module" "$scratch/bin/$(basename "$module")" 2>/dev/null || cp "$module" "$scratch/bin/"
set +e
"$copy" app_version >"$scratch/out" 2>"$scratch/err"
set -e
if grep -q "散列模块" "$scratch/err"; then
  echo "with the hash module beside it, the program still does not find it:" >&2
  cat "$scratch/err" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "a missing hash module is named at start"
exit "$status"
