#!/usr/bin/env bash
# Builds everything and runs every test: the normal suite (the window tests on
# a private X server), the fuzz targets under AddressSanitizer and the
# connection and shell tests under ThreadSanitizer. setup.sh test runs it once
# the packages are installed; it needs no root rights.
# While the normal suite runs, the two sanitizer trees are built beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/testlib.sh"
say() { printf '==> %s\n' "$*"; }

say "Building Tallora, its tests and benchmarks in build/ (a first build takes a few minutes)"
tl_build_normal

say "Starting a private X server (Xvfb) for the window tests"
tl_start_xvfb

# The sanitizer trees build while the normal suite runs; their output is kept
# and shown only when a build fails.
mkdir -p "$root/build"
sanlog="$root/build/sanitizer-builds.log"
( tl_build_fuzz && tl_build_tsan ) >"$sanlog" 2>&1 &
sanpid=$!
tl_on_exit "kill $sanpid 2>/dev/null || true"

say "Running every test on display $DISPLAY (a few minutes)"
# Each test process claims local ports of its own (tests/main/TestMain.cpp),
# so they never reach a Tallora that is running on this machine.
status=0
tl_ctest "$root/build" "$tl_jobs" || status=1

say "Building the sanitizer trees (build-fuzz/, build-tsan/)"
if ! wait $sanpid; then
  tail -n 60 "$sanlog"
  echo "the sanitizer builds failed" >&2
  exit 1
fi

say "Fuzzing the engine's parsers under AddressSanitizer (a few seconds each)"
bash "$root/scripts/fuzz.sh" || status=1

say "Running the connection and shell tests under ThreadSanitizer (a few minutes)"
bash "$root/scripts/tsan.sh" || status=1

if [ $status -ne 0 ]; then
  say "FAILED: see the failures above"
  tl_failed_tests "$root/build" | sed 's/^/    /'
fi
exit $status
