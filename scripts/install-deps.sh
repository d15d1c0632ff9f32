#!/usr/bin/env bash
# Installs what building and testing Dorna needs on Debian 12, as root.
# Idempotent: says what it installs, and prints nothing when nothing is
# missing.  Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ g++-multilib
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  googletest nlohmann-json3-dev
  libbenchmark-dev:i386
  clang libclang-rt-14-dev
  libcli11-dev libfast-float-dev
  # Used by tests and benchmarks only, to check what xphost writes from
  # outside it: a DXF library (and matplotlib, for its pictures), an SVG
  # renderer and a browser; and GNU parallel, which runs a batch's shards.
  python3-ezdxf python3-matplotlib librsvg2-bin chromium parallel
)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: must run as root to install: $*" >&2
    exit 1
  fi
}

installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -qx 'install ok installed'
}

# wine32 and the other :i386 packages need the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "the i386 architecture"
  echo "install-deps: enabling the i386 architecture"
  dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  need_root "${missing[*]}"
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Fresh package lists: a new machine may have none, and an architecture
  # enabled just now has none for i386.
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  for p in "${missing[@]}"; do
    if ! installed "$p"; then
      echo "install-deps: $p did not install" >&2
      exit 1
    fi
  done
  echo "install-deps: done"
fi

# Some virtual machines run 64-bit programs only: the kernel refuses to
# start an i386 program.  There the i386 programs run under the processor
# emulator, which the kernel starts for them once it is registered as the
# handler of i386 executables.  Wine does not run under the emulator, so
# on such a machine the Windows leg is built but not run (scripts/i386.sh).
if ! bash scripts/i386.sh runs; then
  need_root "the i386 program emulator"
  if ! installed qemu-user-static; then
    echo "install-deps: this machine runs no i386 program; installing the emulator"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
  fi
  bash scripts/i386.sh register
  if ! bash scripts/i386.sh runs; then
    echo "install-deps: i386 programs do not run, not even under the emulator" >&2
    exit 1
  fi
fi
