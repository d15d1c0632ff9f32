#!/usr/bin/env bash
# Installs what is missing, builds both legs and runs every test of both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
for leg in linux windows linux-asan; do
  cmake --preset "$leg" >/dev/null
  cmake --build --preset "$leg" -j "$jobs"
done
status=0
for leg in linux windows linux-asan; do
  echo "== tests: $leg"
  ctest --preset "$leg" -j "$jobs" || status=1
done
exit "$status"
