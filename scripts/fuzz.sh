#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS (default 5) from its
# seed corpus (fuzz/corpus/<name>).
# A crash, leak or sanitizer report fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/testlib.sh"
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-5}

shopt -s nullglob
targets=("$root"/fuzz/fuzz_*.cpp)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets"; exit 0; }

echo "fuzz: building ${#targets[@]} target(s) with clang, AddressSanitizer and UBSan"
tl_build_fuzz

status=0
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzz: $name for ${seconds}s"
  if ! (cd "$work" && "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=0 "$work" "${seeds[@]}" >"$build/$name.log" 2>&1); then
    echo "fuzz: $name FAILED"; tail -n 40 "$build/$name.log"; status=1
  fi
done
exit $status
