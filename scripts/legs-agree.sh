#!/usr/bin/env bash
# The two legs agree: the demo, one session per command (and its cancels)
# in tests/conformance_sessions/, and random sessions made by the model
# test's generator run through xphost on Linux and on Windows under Wine,
# and must give the same transcript and the same saved drawing, byte for
# byte (the Windows console's CR before each LF aside).  Both legs must
# be built.
#
#   bash scripts/legs-agree.sh [RANDOM_COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-20}"
# The Windows leg's own Wine prefix, as its tests use (CMakePresets.json):
# a prefix shared with another build's tests would share its server too.
export DORNA_WINEPREFIX="${DORNA_WINEPREFIX:-$PWD/build/windows/wine}"
linux=build/linux/xphost/xphost
windows=build/windows/xphost/xphost.exe
work=build/legs-agree
rm -rf "$work"
mkdir -p "$work/random" "$work/out"
build/linux/tests/model_sessions "$count" "$work/random"

sessions=("examples/demo.xps:examples/floorplan.json")
for s in tests/conformance_sessions/*.xps; do sessions+=("$s:examples/floorplan.json"); done
for s in "$work"/random/*.xps; do sessions+=("$s:${s%.xps}.json"); done

run_leg() {  # leg script drawing name
  local out="$work/out/$4.$1"
  local rc=0
  if [ "$1" = linux ]; then
    "$linux" run "$2" --drawing "$3" --out "$out.json" >"$out.txt" 2>&1 || rc=$?
  else
    bash cmake/wine-run.sh "$windows" run "$2" --drawing "$3" --out "$out.json" 2>&1 | tr -d '\r' >"$out.txt" || rc=$?
  fi
  # The run's summary line names its output, which differs by leg.
  sed -i "s|$out.json|OUT.json|g" "$out.txt"
  echo "$rc" >"$out.rc"
}

export work linux windows
export -f run_leg
for pair in "${sessions[@]}"; do
  script="${pair%%:*}"
  drawing="${pair#*:}"
  name="$(basename "${script%.xps}")"
  printf '%s %s %s %s\n' linux "$script" "$drawing" "$name"
  printf '%s %s %s %s\n' windows "$script" "$drawing" "$name"
done | xargs -P "$(nproc)" -L 1 bash -c 'run_leg "$@"' _

compared=0
failed=0
for pair in "${sessions[@]}"; do
  script="${pair%%:*}"
  drawing="${pair#*:}"
  name="$(basename "${script%.xps}")"
  o="$work/out/$name"
  same=1
  for part in rc txt json; do
    cmp -s "$o.linux.$part" "$o.windows.$part" || same=0
  done
  # A session that fails, or saves nothing, proves nothing.
  if [ "$(cat "$o.linux.rc")" != 0 ] || [ ! -s "$o.linux.json" ] || [ ! -s "$o.linux.txt" ]; then
    echo "$script did not run to its end on Linux (exit $(cat "$o.linux.rc")):"
    tail -3 "$o.linux.txt"
    same=0
  fi
  compared=$((compared + 1))
  if [ "$same" -eq 0 ]; then
    failed=$((failed + 1))
    echo "legs differ on $script (drawing $drawing):"
    diff "$o.linux.txt" "$o.windows.txt" | head -10 || true
    cmp "$o.linux.json" "$o.windows.json" 2>&1 | head -2 || true
  fi
done
echo "legs agree: $((compared - failed)) of $compared sessions give the same transcript and saved drawing"
[ "$failed" -eq 0 ]
