#!/usr/bin/env bash
# A batch in three shards run by GNU parallel on this machine, merged by
# `xphost report --merge`: the same page, pictures and summary as the batch
# run at once (apart from the date).  Shard arguments out of range, shards
# of another session or version, and a missing shard are refused, naming
# what is wrong, and nothing is written.
#   shards_test.sh XPHOST SOURCE WORK
set -u
xphost=$1 source=$2 work=$3
if ! parallel --version 2>/dev/null | grep -q "GNU parallel"; then
  echo "skipped: GNU parallel not found (scripts/install-deps.sh installs it)"
  exit 0
fi
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

rm -rf "$work" && mkdir -p "$work"
make_run() {  # a folder with the drawings and the session
  mkdir -p "$1/in"
  for i in 1 2 3 4 5; do cp "$source/examples/floorplan.json" "$1/in/plan$i.json"; done
  cp "$source/examples/floorplan.dxf" "$1/in/warn.dxf"
  cp "$source/tests/data/dxf/ezdxf-small_r13.dxf" "$1/in/same.dxf"
  printf '0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nx\n' >"$1/in/bad.dxf"
  printf 'C2LW\n1\n1.5\n' >"$1/s.xps"
}
make_run "$work/one"
make_run "$work/many"
(cd "$work/one" && "$xphost" run s.xps --drawing in --out-dir out --report page/report.html --quiet >run.out 2>&1)
(cd "$work/many" && parallel --will-cite -j 3 "$xphost" run s.xps --drawing in --out-dir out --shard {}/3 \
   --report shards/{}/report.html --quiet ::: 1 2 3 >run.out 2>&1)
(cd "$work/many" && "$xphost" report --merge shards/1 shards/2 shards/3 --report page/report.html >merge.out 2>&1)
code=$?
[ "$code" = 1 ] || fail "merge: exit $code, 1 expected (bad.dxf failed): $(cat "$work/many/merge.out")"
for k in 1 2 3; do
  n=$(grep -c '^drawing ' "$work/many/shards/$k/report.summary")
  [ "$n" = 3 ] || [ "$k" = 3 -a "$n" = 2 ] || fail "shard $k/3 ran $n drawings"
done
undated() { sed -e 's|<dt>Date</dt><dd>[^<]*</dd>||' -e '/^date /d' "$1"; }
for f in report.html report.summary; do
  if ! diff <(undated "$work/one/page/$f") <(undated "$work/many/page/$f") >"$work/$f.diff"; then
    fail "merged $f differs from the one-machine run's: $(head -c 2000 "$work/$f.diff")"
  fi
done
diff -r "$work/one/page/report.files" "$work/many/page/report.files" >/dev/null ||
  fail "merged pictures differ from the one-machine run's"
diff -r "$work/one/out" "$work/many/out" >/dev/null || fail "the shards' drawings differ from the one-machine run's"
grep -q "^total: 8 drawings, 7 succeeded, 1 failed" "$work/many/merge.out" || fail "merge total: $(cat "$work/many/merge.out")"
[ "$(ls "$work/many/page/report.files" | wc -l)" -gt 0 ] || fail "no pictures merged"

# Refused, naming what is wrong, nothing written.
refused() {  # refused WHAT REGEX COMMAND...
  local what=$1 re=$2
  shift 2
  rm -rf "$work/many/bad"
  (cd "$work/many" && "$@" >refused.out 2>&1)
  local c=$?
  [ "$c" = 2 ] || fail "$what: exit $c, 2 expected"
  grep -Eq -- "$re" "$work/many/refused.out" || fail "$what: no /$re/ in: $(cat "$work/many/refused.out")"
  [ ! -e "$work/many/bad" ] || fail "$what: something written: $(find "$work/many/bad")"
}
for s in 0/3 4/3 1/0 junk 1/ /3 -1/3 1.5/3; do
  refused "--shard $s" "--shard $s: " "$xphost" run s.xps --drawing in --out-dir bad/out --shard "$s" --report bad/r.html
done
refused "shard without a page" "--shard needs --report" "$xphost" run s.xps --drawing in --shard 1/3 --out-dir bad/out
refused "missing shard" "shard 2/3 is missing" "$xphost" report --merge shards/1 shards/3 --report bad/r.html
refused "shard twice" "shard 1/3 twice" "$xphost" report --merge shards/1 shards/1 shards/2 shards/3 --report bad/r.html
refused "no folder" "empty: cannot read the folder" "$xphost" report --merge shards/1 empty --report bad/r.html
mkdir -p "$work/many/empty"
refused "no summary" "empty: no run summary" "$xphost" report --merge shards/1 empty --report bad/r.html
# Another session: shard 2 run with another script.
printf 'C2LW\n1\n0.7\n' >"$work/many/t.xps"
(cd "$work/many" && "$xphost" run t.xps --drawing in --out-dir other/out --shard 2/3 --report other/2/report.html --quiet >/dev/null 2>&1)
refused "another session" "other/2/report.summary: another session: script fnv1a64:[0-9a-f]{16}" \
  "$xphost" report --merge shards/1 other/2 shards/3 --report bad/r.html
# Another version: shard 3's summary as another version wrote it.
mkdir -p "$work/many/old/3"
sed 's/^version .*/version 1.99/' "$work/many/shards/3/report.summary" >"$work/many/old/3/report.summary"
refused "another version" "old/3/report.summary: made by another version: xphost 1.99" \
  "$xphost" report --merge shards/1 shards/2 old/3 --report bad/r.html
# A summary cut short names its file and line.
mkdir -p "$work/many/cut/3"
head -n 20 "$work/many/shards/3/report.summary" >"$work/many/cut/3/report.summary"
refused "cut summary" "cut/3/report.summary:[0-9]+: " "$xphost" report --merge shards/1 shards/2 cut/3 --report bad/r.html

if [ "$fails" -gt 0 ]; then
  echo "$fails failing checks"
  exit 1
fi
echo "3 shards by GNU parallel merged: the page, pictures and summary of the one-machine run; bad shards refused"
