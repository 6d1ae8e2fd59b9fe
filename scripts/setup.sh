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

packages=(g++ cmake make pkg-config ccache libwxgtk3.2-dev libbz2-dev libtinyxml-dev libuu-dev libmd-dev
          libidn2-dev zlib1g-dev ppp xdg-utils libgtk-3-bin)
if [ "$mode" = test ]; then
  # firefox-esr: the browser the web session drives, for the one test that runs it.
  # dbus-x11, at-spi2-core: what an ordinary desktop has, whose session and
  # accessibility buses the toolkit would start; the tests run beside them.
  packages+=(libgtest-dev googletest bzip2 xvfb xauth libx11-dev iproute2 clang libclang-rt-14-dev locales python3 fetchmail valgrind
             firefox-esr dbus-x11 at-spi2-core)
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
if [ "$mode" = run ]; then
  source "$root/scripts/testlib.sh"  # the compiler launcher that every tree uses
  say "Building Tallora in build/ as $user (a first build takes a few minutes)"
  as_caller cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLORA_TESTS=OFF "${tl_launcher[@]}" >/dev/null
  as_caller cmake --build "$build" --target tallora -j"$tl_jobs"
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

# The build and every test run as the caller; the window tests on an X server
# of their own (Xvfb), never on the caller's desktop.
as_caller bash "$root/scripts/check.sh"
