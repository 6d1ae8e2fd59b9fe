# What the set-up and test scripts share (sourced, not run): the three build trees,
# the compiler launcher, the private X server and the ThreadSanitizer run with its reports.
#   build/       the program, its tests and benchmarks (g++)
#   build-fuzz/  the libFuzzer targets under AddressSanitizer and UBSan (clang)
#   build-tsan/  the connection and shell tests under ThreadSanitizer (clang)
# The caller sets `root` (the project's folder) before sourcing this file.

tl_jobs=$(nproc)

# ccache, when installed, for every tree.
tl_launcher=()
if command -v ccache >/dev/null 2>&1; then
  tl_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Hits across clones and worktrees of the project: paths inside it are
  # hashed relative to the build folder.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR=1
fi

tl_build_normal() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLORA_TESTS=ON "${tl_launcher[@]}" >/dev/null
  cmake --build "$root/build" -j"$tl_jobs"
}

# Only what the fuzz run needs: the engine libraries under the targets.
tl_build_fuzz() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALLORA_FUZZ=ON -DTALLORA_TESTS=OFF "${tl_launcher[@]}" >/dev/null
  cmake --build "$root/build-fuzz" --target fuzzers -j"$tl_jobs" >/dev/null
}

# Only what the ThreadSanitizer run needs: the two test programs and the
# program that the shell tests start.
tl_build_tsan() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLORA_TSAN=ON \
    "-DTALLORA_TESTS_ONLY=test_connection;test_app" "${tl_launcher[@]}" >/dev/null
  cmake --build "$root/build-tsan" --target test_connection test_app tallora -j"$tl_jobs" >/dev/null
}

# Starts a private X server for the window tests and exports DISPLAY; it ends
# with the calling shell. Xvfb picks a free display number and reports it.
# -noreset: by default the server resets whenever its last client leaves, and
# a test that connects during that reset cannot open the display; with tests
# starting and ending in parallel that moment comes by chance.
tl_start_xvfb() {
  tl_xvfb_dir=$(mktemp -d /tmp/tallora-xvfb.XXXXXX)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tl_xvfb_dir/display" 2>"$tl_xvfb_dir/log" &
  tl_xvfb_pid=$!
  tl_on_exit "kill $tl_xvfb_pid 2>/dev/null || true; wait $tl_xvfb_pid 2>/dev/null || true; rm -rf '$tl_xvfb_dir'"
  local display=
  # Xvfb writes its display number once it accepts clients: wait for that, or for its end.
  while [ -z "$display" ] && kill -0 "$tl_xvfb_pid" 2>/dev/null; do
    display=$(cat "$tl_xvfb_dir/display" 2>/dev/null || true)
    [ -n "$display" ] || sleep 0.1
  done
  [ -n "$display" ] || display=$(cat "$tl_xvfb_dir/display" 2>/dev/null || true)
  if [ -z "$display" ]; then
    echo "Xvfb did not start: $(tail -n 5 "$tl_xvfb_dir/log" 2>/dev/null)" >&2
    return 1
  fi
  export DISPLAY=":$display" GDK_BACKEND=x11
  unset WAYLAND_DISPLAY
}

# Commands run when the calling shell ends, last added first.
tl_exit_cmds=()
tl_on_exit() {
  tl_exit_cmds=("$1" "${tl_exit_cmds[@]}")
  trap 'for c in "${tl_exit_cmds[@]}"; do eval "$c"; done' EXIT
}

# Runs one ctest over a tree; the failing tests' names are left in
# <tree>/Testing/Temporary/LastTestsFailed.log (absent when none failed).
tl_ctest() {
  local tree=$1 jobs=$2
  shift 2
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  (cd "$tree" && ctest --output-on-failure -j"$jobs" --timeout 600 "$@")
}

# The failing tests of the last ctest over a tree, one name a line.
tl_failed_tests() {
  local f="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$f" ] && sed 's/^[0-9]*://' "$f" || true
}

# ThreadSanitizer's settings for a run whose reports go to files in $1.
#
# Only one kind of report is left out, with ignore_noninstrumented_modules:
# calls into the C library (strlen, malloc, mutex unlocks) made from inside
# libraries that are not built with the sanitizer -- GLib, GTK, fontconfig,
# cairo, X11 and the other desktop libraries under wxWidgets, and wxWidgets
# itself. Their threads hand data over through futexes and atomics the
# sanitizer cannot see, so such calls would show as false races. Every access
# made by Tallora's own code is still checked, on every thread. A process
# with a report exits with 66, so the test that ran it fails; the report
# itself goes to a file (programs that the tests start write there too).
tl_tsan_env() {
  rm -rf "$1"
  mkdir -p "$1"
  export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=0 second_deadlock_stack=1 log_path=$1/report"
}

# One line per report file in $1: the kind of report and the first frame of
# the project's own code, e.g. "data race in CFoo::Bar() src/x.cpp:12".
tl_tsan_summaries() {
  local f
  shopt -s nullglob
  for f in "$1"/report*; do
    local kind frame
    kind=$(grep -m1 -o 'WARNING: ThreadSanitizer: [^(]*' "$f" | sed 's/WARNING: ThreadSanitizer: //; s/ *$//')
    frame=$(grep -m1 -E '#[0-9]+ .*/(src|tests)/' "$f" | sed -E 's/^ *#[0-9]+ //; s/ \(.*\)$//; s#[^ ]*/((src|tests)/)#\1#')
    echo "ThreadSanitizer: ${kind:-report} in ${frame:-a library}"
  done
  shopt -u nullglob
}

# Prints every report file of $1 (the first lines of each).
tl_tsan_print_reports() {
  local f
  shopt -s nullglob
  for f in "$1"/report*; do
    echo "---- $f"
    grep -h -m3 -A30 'WARNING: ThreadSanitizer' "$f" | head -n 60
  done
  shopt -u nullglob
}
