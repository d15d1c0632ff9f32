#!/usr/bin/env bash
# Installs what building and testing Dorna needs on Debian 12, as root.
# Idempotent: says what it installs, and is quiet when nothing is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  googletest nlohmann-json3-dev
  libbenchmark-dev:i386
  clang
  xvfb
)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: must run as root to install: $*" >&2
    exit 1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "the i386 architecture"
  echo "install-deps: enabling the i386 architecture"
  dpkg --add-architecture i386
  rm -f /var/lib/apt/lists/lock
  updated=0
else
  updated=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  need_root "${missing[*]}"
  echo "install-deps: installing ${missing[*]}"
  if [ "$updated" -eq 0 ] || [ ! -e /var/lib/apt/lists/lock ] || [ -z "$(ls /var/lib/apt/lists/ 2>/dev/null | grep -i i386 || true)" ]; then
    apt-get update -qq
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
