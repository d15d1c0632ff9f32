#!/usr/bin/env bash
# Batch runs over many copies of one drawing with -j 1, 2, 4, 8 and the
# number of processors: wall time, speed-up over the first -j, speed-up per
# process, and the processor time the batch took per drawing (user + system,
# the children's included).  Run by hand (docs/performance.md), never by the
# tests.
#
#   bench/batch.sh [-j "1 2 4 8 15"] [-r ROUNDS] [-c COPIES] [-k] [DRAWING]
#
#   DRAWING     default: a generated drawing of $ENTITIES (20000) lines
#   -j LIST     the -j values, default "1 2 4 8 $(nproc)"
#   -r ROUNDS   run every batch ROUNDS times (default 1) and keep the fastest
#   -c COPIES   copies of the drawing (default 200)
#   -k          then the same table for COPIES processes that only compute
#               (awk, some 50 ms each, started by xargs -P N): what the
#               machine gives to independent processes that touch little
#               memory and make no system calls
#   XPHOST=build/linux/xphost/xphost (the host measured)
#   BASE=OTHER/xphost: measure another build too, each of its batches right
#   after the same batch of XPHOST, so that the two see the same load.
#
# Every batch's outputs are compared with those of the first byte for byte.
# The load column is the 1-minute load average before the batch ran: the
# figures mean something only when it is low.
set -eu
cd "$(dirname "$0")/.."
xphost=${XPHOST:-build/linux/xphost/xphost}
base=${BASE:-}
copies=200
rounds=1
jobs="1 2 4 8 $(nproc)"
entities=${ENTITIES:-20000}
control=
while getopts "j:r:c:k" o; do
  case $o in
    k) control=1 ;;
    j) jobs=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) copies=$OPTARG ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
jobs=$(printf '%s\n' $jobs | awk '!seen[$0]++' | tr '\n' ' ')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -gt 0 ]; then
  drawing=$1
  name=$drawing
else
  drawing=$work/generated.json
  name="generated, $entities lines"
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

# One batch: "wall user+sys" in seconds, the outputs left in $work/out.
# The wall time is taken to the microsecond: a batch of small drawings
# takes a tenth of a second.
batch() {
  rm -rf "$work/out"
  local s e
  s=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/time.txt" \
    "$1" run "$work/fix.xps" --drawing "$work/in" --out-dir "$work/out" -j "$2" --quiet > "$work/summary.txt"
  e=$(date +%s%N)
  awk -v w=$(((e - s) / 1000)) '{ printf "%.6f %.3f\n", w / 1e6, $1 + $2 }' "$work/time.txt"
}

# The fastest of the rounds: "wall cpu load".
measure() {
  local best= load
  for _ in $(seq 1 "$rounds"); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    read -r wall cpu < <(batch "$1" "$2")
    if [ -d "$work/first" ]; then
      diff -r -q "$work/first" "$work/out" > /dev/null || { echo "$1 -j $2: outputs differ from the first batch's" >&2; exit 1; }
    else
      mv "$work/out" "$work/first"
    fi
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$wall $cpu $load"; fi
  done
  echo "$best"
}

echo "drawing: $name ($(stat -c %s "$drawing") bytes), $copies copies, $(nproc) processors, fastest of $rounds"
hosts=$xphost
label() { :; }
if [ -n "$base" ]; then
  hosts="$base $xphost"
  label() { [ "$1" = "$base" ] && printf 'base ' || printf 'new  '; }
fi
printf '%s%-4s %8s %9s %12s %13s %6s\n' "$([ -z "$base" ] || echo 'host ')" "-j" "wall s" "speed-up" "per process" \
  "cpu ms/drwg" "load"
# The speed-up is over the first -j of the list (times that -j).
declare -A first firstj
for j in $jobs; do
  for h in $hosts; do
    read -r wall cpu load < <(measure "$h" "$j")
    [ -n "${first[$h]:-}" ] || { first[$h]=$wall; firstj[$h]=$j; }
    awk -v h="$(label "$h")" -v j="$j" -v w="$wall" -v b="${first[$h]}" -v j0="${firstj[$h]}" -v c="$cpu" \
      -v n="$copies" -v l="$load" \
      'BEGIN { printf "%s%-4s %8.3f %9.2f %12.2f %13.1f %6s\n", h, j, w, b / w * j0, b / w * j0 / j, c / n * 1000, l }'
  done
done

[ -n "$control" ] || exit 0
echo
echo "control: $copies processes of awk computing, by xargs -P N, fastest of $rounds"
printf '%-4s %8s %9s %12s %13s %6s\n' "-j" "wall s" "speed-up" "per process" "cpu ms/proc" "load"
cfirst=
for j in $jobs; do
  best=
  for _ in $(seq 1 "$rounds"); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    s=$(date +%s%N)
    seq "$copies" | /usr/bin/time -f '%U %S' -o "$work/time.txt" \
      xargs -P "$j" -n 1 awk 'BEGIN { for (i = 0; i < 180000; i++) s += i * i % 7 }' > /dev/null
    e=$(date +%s%N)
    read -r wall cpu < <(awk -v w=$(((e - s) / 1000)) '{ printf "%.6f %.3f\n", w / 1e6, $1 + $2 }' "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$wall $cpu $load"; fi
  done
  read -r wall cpu load <<< "$best"
  [ -n "$cfirst" ] || { cfirst=$wall; cfirstj=$j; }
  awk -v j="$j" -v w="$wall" -v b="$cfirst" -v j0="$cfirstj" -v c="$cpu" -v n="$copies" -v l="$load" \
    'BEGIN { printf "%-4s %8.3f %9.2f %12.2f %13.1f %6s\n", j, w, b / w * j0, b / w * j0 / j, c / n * 1000, l }'
done
