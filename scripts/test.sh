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

for leg in "${legs[@]}"; do
  echo "== build: $leg"
  if ! cmake --preset "$leg" >/dev/null; then
    result[$leg]="FAILED to configure"
  elif ! cmake --build --preset "$leg" -j "$jobs"; then
    result[$leg]="FAILED to build"
  fi
done

for leg in "${legs[@]}"; do
  [ -n "${result[$leg]:-}" ] && continue
  echo "== tests: $leg"
  log="build/$leg/Testing/Temporary/LastTest.log"
  rm -f "$log"
  if ctest --preset "$leg" -j "$jobs"; then status=passed; else status=FAILED; fi
  # The test programs are GoogleTest programs: count their cases too.
  cases=""
  if [ -f "$log" ]; then
    ran=$(awk '/^\[==========\] [0-9]+ tests? from .* ran/ {s += $2} END {print s + 0}' "$log")
    failed=$(awk '/^\[  FAILED  \] [0-9]+ tests?, listed below/ {s += $4} END {print s + 0}' "$log")
    cases=" ($ran test cases, $failed failed)"
  fi
  result[$leg]="$status$cases"
done

# The two legs give the same transcripts and saved drawings.
echo "== the two legs agree"
if bash scripts/legs-agree.sh "${DORNA_LEGS_RANDOM:-20}"; then result[agree]=passed; else result[agree]=FAILED; fi
legs+=(agree)

# Fuzzing: each libFuzzer target for a bounded time (scripts/fuzz.sh).
echo "== fuzzing"
if bash scripts/fuzz.sh "${DORNA_FUZZ_SECONDS:-20}"; then result[fuzz]=passed; else result[fuzz]=FAILED; fi
legs+=(fuzz)

echo
echo "== summary ($((SECONDS - start)) s)"
status=0
for leg in "${legs[@]}"; do
  printf '  %-11s %s\n' "$leg:" "${result[$leg]}"
  case "${result[$leg]}" in passed*) ;; *) status=1 ;; esac
done
if [ "$status" -eq 0 ]; then echo "== all legs passed"; else echo "== FAILED"; fi
exit "$status"
