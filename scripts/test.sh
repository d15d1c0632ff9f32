#!/usr/bin/env bash
# Installs what is missing, builds every leg and runs every test of each,
# then prints one summary line per leg.  Exits non-zero if any leg fails
# to configure, build or pass its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
legs=(linux windows linux-asan)
start=$SECONDS
declare -A result

# A machine that starts i386 programs only under the emulator
# (scripts/i386.sh) cannot run Wine, and AddressSanitizer's fixed shadow
# memory overlaps the emulator's layout: there the Windows leg is built
# and not run, and the sanitizer leg runs UndefinedBehaviorSanitizer only.
native=yes
bash scripts/i386.sh native || native=no
asan_address=ON
[ "$native" = no ] && asan_address=OFF
not_run="built; its tests NOT RUN: this machine runs i386 programs only under an emulator, and Wine not at all"

for leg in "${legs[@]}"; do
  echo "== build: $leg"
  options=()
  [ "$leg" = linux-asan ] && options=(-DDORNA_SANITIZE_ADDRESS="$asan_address")
  if ! cmake --preset "$leg" "${options[@]}" >/dev/null; then
    result[$leg]="FAILED to configure"
  elif ! cmake --build --preset "$leg" -j "$jobs"; then
    result[$leg]="FAILED to build"
  fi
done

# One Wine server for the Windows leg's tests and the legs' comparison.
# Without it each of the hundreds of programs the leg starts under Wine
# may find the server of the one before ending, and start another (or,
# racing with its end, fail with "recvmsg: Connection reset by peer").
# The prefix is set up first (its set-up waits for its own server to end);
# then the first program starts Wine's services, which keep the standard
# streams they are given for the server's life: it runs with none, so that
# no test waits for the end of an output a service still holds.
wine_server_up=no
start_wine_server() {
  export WINEPREFIX="$PWD/build/windows/wine"
  { [ -n "${HOME:-}" ] && [ -d "$HOME" ]; } || export HOME="${TMPDIR:-/tmp}"
  local exe=build/windows/xphost/xphost.exe
  bash cmake/wine-run.sh "$exe" --help </dev/null >/dev/null 2>&1 || return 0
  wineserver -w && wineserver -p || return 0
  wine_server_up=yes
  bash cmake/wine-run.sh "$exe" --help </dev/null >/dev/null 2>&1 || true
}
stop_wine_server() {
  if [ "$wine_server_up" = yes ]; then wineserver -k || true; wine_server_up=no; fi
}
trap stop_wine_server EXIT

for leg in "${legs[@]}"; do
  [ -n "${result[$leg]:-}" ] && continue
  [ "$leg" = windows ] && [ "$native" = yes ] && start_wine_server
  if [ "$leg" = windows ] && [ "$native" = no ]; then
    result[$leg]="skipped: $not_run"
    continue
  fi
  echo "== tests: $leg"
  log="build/$leg/Testing/Temporary/LastTest.log"
  rm -f "$log"
  if ctest --preset "$leg" -j "$jobs"; then status=passed; else status=FAILED; fi
  # Each GoogleTest case is a ctest test of its own (tests/CMakeLists.txt),
  # whose command names it with --gtest_filter: count those that ran
  # (passed, failed or skipped; not the disabled ones) and those that failed.
  cases=""
  if [ -f "$log" ]; then
    read -r ran failed < <(awk '
      /^Command: .*"--gtest_filter=/ { gtest = 1 }
      gtest && /^Test (Passed|Failed|Pass Reason)/ { ran++; if ($2 ~ /^Failed/) failed++; gtest = 0 }
      END { print ran + 0, failed + 0 }' "$log")
    cases=" ($ran test cases, $failed failed)"
  fi
  [ "$leg" = linux-asan ] && [ "$asan_address" = OFF ] &&
    cases="$cases, UndefinedBehaviorSanitizer only: AddressSanitizer does not run under the i386 emulator"
  result[$leg]="$status$cases"
done

# The two legs give the same transcripts and saved drawings.
echo "== the two legs agree"
if [ "$native" = no ]; then
  result[agree]="skipped: the Windows leg is $not_run"
elif bash scripts/legs-agree.sh "${DORNA_LEGS_RANDOM:-20}"; then
  result[agree]=passed
else
  result[agree]=FAILED
fi
legs+=(agree)
stop_wine_server

# Fuzzing: each libFuzzer target for a bounded time (scripts/fuzz.sh).
echo "== fuzzing"
if bash scripts/fuzz.sh "${DORNA_FUZZ_SECONDS:-20}"; then result[fuzz]=passed; else result[fuzz]=FAILED; fi
legs+=(fuzz)

echo
echo "== summary ($((SECONDS - start)) s)"
status=0
for leg in "${legs[@]}"; do
  printf '  %-11s %s\n' "$leg:" "${result[$leg]}"
  case "${result[$leg]}" in passed* | skipped:*) ;; *) status=1 ;; esac
done
if [ "$status" -eq 0 ]; then echo "== all legs passed"; else echo "== FAILED"; fi
exit "$status"
