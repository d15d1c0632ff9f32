#!/usr/bin/env bash
# Batch runs over many copies of one drawing with -j 1, 2, 4 and 8: wall
# time, speed-up over -j 1 and speed-up per process.  Run by hand
# (docs/performance.md), never by the tests.
#
#   bench/batch.sh [DRAWING]     default: a generated drawing of $ENTITIES
#                                entities (20000)
#   COPIES=200 JOBS="1 2 4 8" XPHOST=build/linux/xphost/xphost bench/batch.sh
#
# Every batch's outputs are compared with those of -j 1 byte for byte.
set -eu
cd "$(dirname "$0")/.."
xphost=${XPHOST:-build/linux/xphost/xphost}
copies=${COPIES:-200}
jobs=${JOBS:-1 2 4 8}
entities=${ENTITIES:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -gt 0 ]; then
  drawing=$1
else
  drawing=$work/generated.json
  /usr/bin/python3 - "$entities" "$drawing" <<'PY'
import json, random, sys
n, path = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(7)
layers = [{"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"}] + \
         [{"nr": 256 + i, "name": "L%02d" % i} for i in range(20)]
ents = []
for i in range(n):
    x, y = rnd.uniform(0, 1000), rnd.uniform(0, 1000)
    ents.append({"id": i + 1, "type": "line", "color": rnd.randint(1, 255), "layer": 256 + i % 20,
                 "lstyle": rnd.randint(0, 3), "fstyle": 0, "lwidth": 0.25,
                 "points": [[x, y], [x + rnd.uniform(-5, 5), y + rnd.uniform(-5, 5)]]})
json.dump({"header": {"cur_color": 7, "cur_layer": 1, "inch_per_unit": 39.37},
           "layers": {"next_nr": 276, "entries": layers}, "entities": ents}, open(path, "w"))
PY
fi

mkdir -p "$work/in"
ext=${drawing##*.}
for i in $(seq -w 1 "$copies"); do cp "$drawing" "$work/in/d$i.$ext"; done
printf 'C2LW\n1\n0.5\nC2LS\n3\n2\nADDLAYER\nFURNITURE\n' > "$work/fix.xps"

echo "drawing: $drawing ($(stat -c %s "$drawing") bytes), $copies copies, $(nproc) processors"
printf '%-6s %10s %10s %12s\n' "-j" "wall s" "speed-up" "per process"
base=
for j in $jobs; do
  rm -rf "$work/out"
  t0=$(date +%s.%N)
  "$xphost" run "$work/fix.xps" --drawing "$work/in" --out-dir "$work/out" -j "$j" --quiet > "$work/summary.txt"
  t1=$(date +%s.%N)
  if [ -d "$work/first" ]; then
    diff -r -q "$work/first" "$work/out" > /dev/null || { echo "-j $j: outputs differ from -j ${jobs%% *}" >&2; exit 1; }
  else
    mv "$work/out" "$work/first"
  fi
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  [ -n "$base" ] || base=$wall
  awk -v j="$j" -v w="$wall" -v b="$base" 'BEGIN { printf "%-6s %10.2f %10.2f %12.2f\n", j, w, b / w, b / w / j }'
done
