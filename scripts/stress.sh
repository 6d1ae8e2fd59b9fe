#!/usr/bin/env bash
# The stress run to make before submitting: the normal and the
# ThreadSanitizer suites, N rounds each (default 10), at twice as many jobs
# as cores while a spinning process keeps every core busy. A test that waits
# for time instead of for a condition fails here. Each round also runs every
# test program of the normal tree whole, its tests in a shuffled order of
# their own, so a test that fails after another (state left behind for the
# next) fails here too. Prints each failing test (and each ThreadSanitizer
# report) with the number of rounds it failed in.
#   bash scripts/stress.sh [N]
# Needs what `bash scripts/setup.sh test` installs; builds what is out of date.
set -euo pipefail
rounds=${1:-10}
case "$rounds" in '' | *[!0-9]* | 0) echo "usage: $0 [rounds]" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/testlib.sh"
for tool in Xvfb clang cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "stress: $tool is missing; run 'bash scripts/setup.sh test' first" >&2; exit 2; }
done

echo "stress: building build/ and build-tsan/"
tl_build_normal >/dev/null
tl_build_tsan
tl_start_xvfb

out="$root/build/stress"
rm -rf "$out"
mkdir -p "$out"
jobs=$((2 * tl_jobs))

# One spinner per core, at the tests' own priority.
spinners=()
for _ in $(seq "$tl_jobs"); do
  (trap 'exit 0' TERM; while :; do :; done) &
  spinners+=($!)
done
tl_on_exit "kill ${spinners[*]} 2>/dev/null || true"

# Every test program of build/ whole, at once, each in a shuffled order from
# `seed`: one line per failing test ("test_app: Suite.Test"), or one for a
# program that ended without failing a test (a crash, a hang).
whole_shuffled() {
  local logs=$1 seed=$2 bin name rc pids=()
  mkdir -p "$logs"
  for bin in "$root"/build/tests/test_*; do
    [ -f "$bin" ] && [ -x "$bin" ] || continue
    name=$(basename "$bin")
    (
      rc=0
      timeout 3600 "$bin" --gtest_shuffle --gtest_random_seed="$seed" >"$logs/$name.log" 2>&1 || rc=$?
      echo "$rc" >"$logs/$name.rc"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  for bin in "$logs"/*.log; do
    name=$(basename "$bin" .log)
    rc=$(cat "$logs/$name.rc")
    [ "$rc" = 0 ] && continue
    if grep -q '^\[  FAILED  \] [^ ]*\.[^ ]*' "$bin"; then
      grep -o '^\[  FAILED  \] [^ ]*\.[^ ,]*' "$bin" | sed 's/^\[  FAILED  \] //' | sort -u | sed "s/^/$name: /"
    else
      echo "$name: ended with status $rc in $(grep '^\[ RUN      \]' "$bin" | tail -n 1 | sed 's/^\[ RUN      \] //')"
    fi
  done
}

: >"$out/failures"
for r in $(seq "$rounds"); do
  start=$SECONDS
  tl_ctest "$root/build" "$jobs" >"$out/normal-$r.log" 2>&1 || true
  tl_failed_tests "$root/build" | sed 's/^/normal: /' >>"$out/failures"
  nfail=$(tl_failed_tests "$root/build" | wc -l)

  reports="$out/tsan-reports-$r"
  (
    tl_tsan_env "$reports"
    tl_ctest "$root/build-tsan" "$jobs" >"$out/tsan-$r.log" 2>&1 || true
  )
  tl_failed_tests "$root/build-tsan" | sed 's/^/tsan: /' >>"$out/failures"
  tfail=$(tl_failed_tests "$root/build-tsan" | wc -l)
  tl_tsan_summaries "$reports" | sort -u | sed 's/^/tsan: /' >>"$out/failures"
  treports=$(tl_tsan_summaries "$reports" | wc -l)

  seed=$((RANDOM % 99999 + 1))
  whole_shuffled "$out/whole-$r" "$seed" >"$out/whole-$r.failures"
  sed 's/^/whole: /' "$out/whole-$r.failures" >>"$out/failures"
  wfail=$(wc -l <"$out/whole-$r.failures")
  echo "stress: round $r of $rounds: $nfail normal, $tfail tsan test(s) failed, $treports tsan report(s)," \
    "$wfail failure(s) in the whole programs shuffled with seed $seed ($((SECONDS - start)) s)"
done

echo "stress: $rounds round(s) at $jobs jobs with $tl_jobs spinning processes; logs in $out"
if [ -s "$out/failures" ]; then
  echo "stress: failures (rounds failed, test):"
  sort "$out/failures" | uniq -c | sort -rn
  exit 1
fi
echo "stress: 0 failures"
