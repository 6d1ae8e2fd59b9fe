#!/usr/bin/env bash
# One script for both set-up commands of the README:
#   bash scripts/setup.sh run    install the dependencies, build, start Tallora
#   bash scripts/setup.sh test   install the dependencies, build, run every test
set -euo pipefail
mode=${1:-run}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

packages=(g++ cmake make pkg-config libwxgtk3.2-dev libbz2-dev libtinyxml-dev libuu-dev libmd-dev
          zlib1g-dev libgtest-dev googletest bzip2 ppp xdg-utils xvfb xauth clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

case "$mode" in
  run)
    exec env MYAPPDIR="$root/resources" "$build/tallora" "${@:2}"
    ;;
  test)
    # Window tests need an X server: start a private Xvfb when none is given.
    if [ -z "${DISPLAY:-}" ]; then
      disp=:$(( 90 + RANDOM % 400 ))
      Xvfb "$disp" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
      export DISPLAY=$disp
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
    fi
    cd "$build"
    ctest --output-on-failure -j"$(nproc)" --timeout 300
    # Fuzz targets under AddressSanitizer, a few seconds each.
    bash "$root/scripts/fuzz.sh"
    # The connection and shell tests again under ThreadSanitizer.
    bash "$root/scripts/tsan.sh"
    ;;
  *)
    echo "usage: $0 run|test" >&2; exit 2 ;;
esac
