#!/usr/bin/env bash
# One script for both set-up commands of the README:
#   bash scripts/setup.sh run [word]   install what is missing, build Tallora, start it
#   bash scripts/setup.sh test         install what is missing, build everything, run every test
# Packages are installed with root rights (through sudo when the caller is not
# root). The build, the tests and Tallora itself run as the user who called the
# script, also when the script itself runs under sudo.
set -euo pipefail
mode=${1:-run}
case "$mode" in
  run | test) ;;
  *) echo "usage: $0 run [word] | test" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

say() { printf '==> %s\n' "$*"; }
die() { printf 'setup: %s\n' "$*" >&2; exit 1; }

# --- who does what -----------------------------------------------------------

user=$(id -un)
as_user=()
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  # Started with sudo: only the packages need root; the rest is the caller's.
  user=$SUDO_USER
  uid=$(id -u "$user")
  keep=(HOME="$(getent passwd "$user" | cut -d: -f6)")
  for v in DISPLAY XAUTHORITY WAYLAND_DISPLAY; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  [ -d "/run/user/$uid" ] && keep+=(XDG_RUNTIME_DIR="/run/user/$uid")
  as_user=(sudo -u "$user" env "${keep[@]}")
fi
# Runs a command as the calling user.
as_caller() { if [ ${#as_user[@]} -gt 0 ]; then "${as_user[@]}" "$@"; else "$@"; fi; }

as_root=(env DEBIAN_FRONTEND=noninteractive)
[ "$(id -u)" -eq 0 ] || as_root=(sudo "${as_root[@]}")

# --- packages ------------------------------------------------------------------

packages=(g++ cmake make pkg-config libwxgtk3.2-dev libbz2-dev libtinyxml-dev libuu-dev libmd-dev zlib1g-dev
          ppp xdg-utils libgtk-3-bin)
if [ "$mode" = test ]; then
  packages+=(libgtest-dev googletest bzip2 xvfb xauth libx11-dev iproute2 clang libclang-rt-14-dev locales)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${as_root[0]}" = sudo ] && ! command -v sudo >/dev/null 2>&1; then
    die "installing packages needs root rights and sudo is not installed; as root run: apt-get install ${missing[*]}"
  fi
  say "Installing the missing Debian packages (root rights): ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q "${missing[@]}"
fi

# --- build -------------------------------------------------------------------

if [ -e "$build" ] && ! as_caller test -w "$build"; then
  die "$build belongs to another user (an earlier run as root?); remove it (sudo rm -rf '$build') and run again"
fi
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ "$mode" = run ]; then
  say "Building Tallora in build/ as $user (a first build takes a few minutes)"
  as_caller cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLORA_TESTS=OFF "${launcher[@]}" >/dev/null
  as_caller cmake --build "$build" --target tallora -j"$(nproc)"
else
  say "Building Tallora, its tests and benchmarks in build/ as $user (a first build takes a few minutes)"
  as_caller cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLORA_TESTS=ON "${launcher[@]}" >/dev/null
  as_caller cmake --build "$build" -j"$(nproc)"
fi

# --- run -----------------------------------------------------------------------

if [ "$mode" = run ]; then
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || die "no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)"
  say "Starting Tallora as $user, with resources/ as its application folder"
  if [ ${#as_user[@]} -gt 0 ]; then
    exec "${as_user[@]}" MYAPPDIR="$root/resources" "$build/tallora" "${@:2}"
  fi
  exec env MYAPPDIR="$root/resources" "$build/tallora" "${@:2}"
fi

# --- test ----------------------------------------------------------------------

# Window tests run on an X server of their own, never on the caller's desktop:
# Xvfb picks a free display number and reports it; if it cannot start, the
# tests do not run. It accepts the local clients of any user, so under sudo it
# runs as root and the tests as the caller.
say "Starting a private X server (Xvfb) for the window tests"
xvfb_dir=$(mktemp -d /tmp/tallora-xvfb.XXXXXX)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; wait $xvfb_pid 2>/dev/null || true; rm -rf "$xvfb_dir"' EXIT
display=
for _ in $(seq 100); do
  display=$(cat "$xvfb_dir/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || die "Xvfb did not start: $(tail -n 5 "$xvfb_dir/log" 2>/dev/null)"
export DISPLAY=":$display" GDK_BACKEND=x11
unset WAYLAND_DISPLAY
[ ${#as_user[@]} -gt 0 ] && as_user+=(DISPLAY="$DISPLAY" GDK_BACKEND=x11 WAYLAND_DISPLAY=)

say "Running every test on display $DISPLAY (a few minutes)"
# The tests move the program's fixed local ports (TALLORA_TEST_PORT_OFFSET),
# so they never reach a Tallora that is running on this machine.
(cd "$build" && as_caller ctest --output-on-failure -j"$(nproc)" --timeout 300)

say "Fuzzing the engine's parsers under AddressSanitizer (a few seconds each)"
as_caller bash "$root/scripts/fuzz.sh"

say "Running the connection and shell tests under ThreadSanitizer (a few minutes)"
as_caller bash "$root/scripts/tsan.sh"
