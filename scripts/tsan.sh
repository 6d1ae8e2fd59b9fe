#!/usr/bin/env bash
# The connection and shell tests under ThreadSanitizer: a clang build with
# -fsanitize=thread in build-tsan/ (test_connection, test_app and the program
# the process-level tests start), run test by test like the normal suite. Any
# sanitizer report, from a test or from a program a test started, fails it;
# what the sanitizer leaves out is said in scripts/testlib.sh.
# The window tests need DISPLAY (setup.sh test starts a private X server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/testlib.sh"
build="$root/build-tsan"

echo "tsan: building the connection and shell tests with clang and ThreadSanitizer"
tl_build_tsan

reports="$build/tsan-reports"
tl_tsan_env "$reports"
status=0
tl_ctest "$build" "$tl_jobs" >"$build/tsan-ctest.log" 2>&1 || status=1
if [ $status -ne 0 ]; then
  # ctest's log without the lines of passing tests: the failures with their output.
  echo "tsan: tests FAILED"
  grep -v -E '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed +[0-9.]+ sec' "$build/tsan-ctest.log" || true
else
  tail -n 3 "$build/tsan-ctest.log"
fi
found=$(tl_tsan_summaries "$reports")
if [ -n "$found" ]; then
  echo "tsan: reports:"
  echo "$found"
  tl_tsan_print_reports "$reports"
  status=1
fi
[ $status -eq 0 ] && echo "tsan: no reports"
exit $status
