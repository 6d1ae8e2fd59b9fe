#!/usr/bin/env bash
# The connection and shell tests under ThreadSanitizer: a clang build with
# -fsanitize=thread in build-tsan/ (test_connection, test_app and the program
# the process-level tests start), run test by test like CI's own run. Any
# sanitizer report, from a test or from a program a test started, fails it.
#
# Only one kind of report is left out, with ignore_noninstrumented_modules:
# calls into the C library (strlen, malloc, mutex unlocks) made from inside
# libraries that are not built with the sanitizer -- GLib, GTK, fontconfig,
# cairo, X11 and the other desktop libraries under wxWidgets, and wxWidgets
# itself. Their threads hand data over through futexes and atomics the
# sanitizer cannot see, so such calls would show as false races. Every
# access made by Tallora's own code is still checked, on every thread.
# Application tests use the fixed ports 3020/3021: run this under the same
# ports lock as the rest of the test run (setup.sh test is run under it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"

echo "tsan: building the connection and shell tests with clang and ThreadSanitizer"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLORA_TSAN=ON \
  "-DTALLORA_TESTS_ONLY=test_connection;test_app" "${launcher[@]}" >/dev/null
cmake --build "$build" --target test_connection test_app tallora -j"$(nproc)" >/dev/null

reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=0 second_deadlock_stack=1 log_path=$reports/report"

status=0
(cd "$build" && ctest -j"$(nproc)" --timeout 300 >"$build/tsan-ctest.log" 2>&1) || status=1
tail -n 3 "$build/tsan-ctest.log"
if [ $status -ne 0 ]; then
  echo "tsan: tests FAILED"
  grep -E '\*\*\*|Failed' "$build/tsan-ctest.log" | head -n 40 || true
fi
shopt -s nullglob
found=("$reports"/report*)
if [ ${#found[@]} -gt 0 ]; then
  echo "tsan: ${#found[@]} process(es) reported:"
  for f in "${found[@]}"; do grep -h -m3 -A12 'WARNING: ThreadSanitizer' "$f" | head -n 40; done
  status=1
fi
[ $status -eq 0 ] && echo "tsan: no reports"
exit $status
