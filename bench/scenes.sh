#!/bin/sh
# Scenes of several products against one product, in the same run (bench/scenes.sh [build-folder]):
#  (a) a warm batch: 60 lines of one book, then 60 lines of a row of three books (1600 x 2400
#      JPEG fronts, decoded once), 630 x 439; milliseconds a line, and the ratio;
#  (b) one-shot runs: one book, and a row of three books (median of RUNS, default 7);
#  (c) peak memory of a scene of 20 books, each its own 1600 x 2400 front, at 630 x 439,
#      4096 x 4096 and 16384 x 16384 with every studio effect, beside one book's.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

"$build/bin/bench_make_covers" "$work" 20 1600 2400 2>/dev/null
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
book = lambda i: {"main": "cover%04d.jpg" % i, "shape": "book", "dimensions": "6x9x0.9in"}
json.dump({"arrangement": "row", "products": [book(i) for i in range(3)]},
          open(work + "/row.json", "w"))
json.dump({"arrangement": "row", "products": [book(i) for i in range(20)]},
          open(work + "/twenty.json", "w"))
with open(work + "/one.jsonl", "w") as one, open(work + "/three.jsonl", "w") as three:
    for i in range(60):
        one.write(json.dumps({"main": "cover0000.jpg", "shape": "book", "box": "6:9:0.9",
                              "y": 20 + i % 30, "output": "out/o%03d.png" % i}) + "\n")
        three.write(json.dumps({"scene": "row.json", "y": 20 + i % 30,
                                "output": "out/t%03d.png" % i}) + "\n")
PY

batch() { # $1: manifest; prints seconds
  rm -f "$work"/out/*
  /usr/bin/time -f "%e" "$exe" --batch "$1" --progress=none 2>&1 >/dev/null | tail -1
}
echo "== (a) a warm batch, 60 lines each, 630 x 439 =="
one=$(for i in 1 2 3; do batch "$work/one.jsonl"; done | median)
three=$(for i in 1 2 3; do batch "$work/three.jsonl"; done | median)
echo "$one $three" | awk '{ printf "one book %.1f ms a line, a row of three %.1f ms a line: %.2f times\n", $1 * 1000 / 60, $2 * 1000 / 60, $2 / $1 }'

oneshot() { # options; prints seconds (median of runs)
  i=0
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -f "%e" "$exe" "$@" -o "$work/o.png" 2>&1 >/dev/null | tail -1
    i=$((i + 1))
  done | median
}
echo "== (b) one-shot runs, 630 x 439 =="
single=$(oneshot --main "$work/cover0000.jpg" --shape book --box 6:9:0.9)
row=$(oneshot --scene "$work/row.json")
echo "$single $row" | awk '{ printf "one book %.0f ms, a row of three %.0f ms: %.2f times\n", $1 * 1000, $2 * 1000, $2 / $1 }'

echo "== (c) peak memory, 20 products with 1600 x 2400 fronts =="
fx='--light 80 --gloss 70 --reflection 45 --shadow 80 --background #ffffff:#dfe5ec --frame studio'
for size in 630x439 4096x4096 16384x16384; do
  # shellcheck disable=SC2086 # the options are words
  b=$(/usr/bin/time -f "%e %M" "$exe" --main "$work/cover0000.jpg" --shape book --box 6:9:0.9 \
    --size $size $fx -o "$work/o.png" 2>&1 >/dev/null | tail -1)
  # shellcheck disable=SC2086
  t=$(/usr/bin/time -f "%e %M" "$exe" --scene "$work/twenty.json" --size $size $fx \
    -o "$work/o.png" 2>&1 >/dev/null | tail -1)
  echo "$b $t" | awk -v s=$size '{ printf "%s: one book %.1f s, peak %d MiB; twenty %.1f s, peak %d MiB\n", s, $1, $2 / 1024, $3, $4 / 1024 }'
done
