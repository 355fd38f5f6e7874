#!/usr/bin/env bash
# The full count of the shared-folder trials whose smaller count is part of the
# core tests (tests/core/workspace/record_lock_test.cpp), on real files in a
# temporary folder (BENCH_DIR or TMPDIR to put it on a network share):
# - two installations, each a process of the command harness with its own
#   profile and writer id, released together at a save with the same base:
#   how many were written, how many went to a conflict file (and of those, how
#   many because the other held the record lock past the wait); the trials fail
#   on any two answers written for one base or any document in no file;
# - an installation saving until it is killed at a random moment: the kills and
#   the saves answered before them; they fail on a fresh start that is not in
#   step with the record (a needless question or conflict).
# - an installation saving by parts until it is killed: the record reads whole
#   and as one generation.
# Uses the test build (cmake --preset test && cmake --build --preset test).
#   bench/record_lock.sh [TRIALS]        (200 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tests="${CORE_TESTS:-$root/build-test/core_tests}"
[ -x "$tests" ] || { echo "no $tests: build the test preset first" >&2; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
export PELLUM_RECORD_TRIALS="${1:-200}"
export TMPDIR="${BENCH_DIR:-${TMPDIR:-/tmp}}"
started=$(date +%s.%N)
"$tests" --gtest_brief=1 \
  --gtest_filter='RecordLock.TwoProcessesSavingOneBaseNeverBothWriteAndLoseNothing:RecordSeen.KilledAtAnyPointOfItsSavesAFreshStartIsInStep:RecordParts.KilledAtAnyPointOfAPartsSaveTheRecordReadsAsOneGeneration'
echo "seconds: $(echo "$(date +%s.%N) - $started" | bc)"
