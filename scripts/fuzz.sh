#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, i386, AddressSanitizer), runs each
# over its kept crash cases, then fuzzes each for SECONDS (default 20).
# A crash leaves its input in build/linux-fuzz/artifacts/; keep it as a
# regression case in fuzz/regressions/TARGET/ once it is fixed.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
# As with -detect_leaks=0 below, no leak check at the end either: its
# stop-the-world pass spins forever under the i386 emulator.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# Under the emulator (scripts/i386.sh) AddressSanitizer does not work, so
# the targets are built with UndefinedBehaviorSanitizer instead; and a timer
# signal that lands on one of a target's threads gives that thread another
# thread's thread-local storage, so no input is timed by libFuzzer's alarm
# there.  A run that hangs is ended from outside, a while after its time.
address=ON
limit=(-timeout=10)
if ! bash scripts/i386.sh native; then
  address=OFF
  limit=(-timeout=0)
  echo "fuzz: under the i386 emulator: UndefinedBehaviorSanitizer in place of AddressSanitizer, no alarm per input"
fi
cmake --preset linux-fuzz -DDORNA_SANITIZE_ADDRESS="$address" >/dev/null
build=build/linux-fuzz
if ! cmake --build --preset linux-fuzz >"$build/build.log" 2>&1; then
  echo "fuzz: the targets do not build (log $build/build.log):"
  grep -m10 -E "error" "$build/build.log" || tail -20 "$build/build.log"
  exit 1
fi
mkdir -p "$build/artifacts"
# libFuzzer keeps the features seen fewer than this many times as rare and
# scans that list for every feature of every run; at its default (255) the
# list holds thousands of features for a target that reaches as much code
# a run as fuzz_session, and the scans took most of the time.
tuning=(-entropic_feature_frequency_threshold=16)
status=0
for t in drawing script session dxf; do
  bin="$build/fuzz/fuzz_$t"
  work="$build/corpus/$t"
  mkdir -p "$work"
  shopt -s nullglob
  regressions=(fuzz/regressions/$t/*)
  shopt -u nullglob
  if [ "${#regressions[@]}" -gt 0 ]; then
    if ! "$bin" -detect_leaks=0 "${limit[@]}" "${regressions[@]}" >"$build/fuzz_$t.regressions.log" 2>&1; then
      echo "fuzz $t: a kept crash case fails again (see $build/fuzz_$t.regressions.log)"
      status=1
      continue
    fi
  fi
  # AddressSanitizer records the call stack of every allocation, for a
  # report on memory used after it was freed; that recording was a fifth of
  # fuzz_session's time.  The fuzzing runs go without it (what is detected
  # is the same); the kept cases above, and an input found here when it is
  # run again as "$bin FILE", report with the stacks.
  if ASAN_OPTIONS="$ASAN_OPTIONS:malloc_context_size=0" timeout $((seconds + 120)) "$bin" -detect_leaks=0 -max_len=4096 "${limit[@]}" "${tuning[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "fuzz/corpus/$t" >"$build/fuzz_$t.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$t.log")
    echo "fuzz $t: ${#regressions[@]} kept cases pass; ${runs:-?} executions in ${seconds} s, no crash"
  else
    echo "fuzz $t: CRASH (input in $build/artifacts/, log $build/fuzz_$t.log)"
    grep -m3 -E "ERROR|disagree|protocol error|host error" "$build/fuzz_$t.log" || true
    status=1
  fi
done
exit "$status"
