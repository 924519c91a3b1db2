#!/bin/sh
# The physical look against the studio look, in the same run (bench/looks.sh [build-folder]):
#  (a) a warm batch: 100 lines of the sample book at 630 x 439 with every studio effect, then
#      100 with --look photo; milliseconds a line, and the ratio;
#  (b) one-shot runs of each (median of RUNS, default 7);
#  (c) an 8192 x 8192 shot of each, in bands: seconds and peak memory.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
"$build/bin/sample_artwork" "$work" >/dev/null

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
studio = {"light": 80, "gloss": 50, "reflection": 35, "shadow": 70,
          "background": "#ffffff:#dfe5ec", "frame": "studio"}
for name, look in (("studio", studio), ("photo", {"look": "photo"})):
    with open("%s/%s.jsonl" % (work, name), "w") as f:
        for i in range(100):
            line = {"main": "book-front.png", "side": "book-spine.png", "shape": "book",
                    "box": "6:9:0.75", "y": 300 + i % 50, "output": "out/%s%03d.png" % (name, i)}
            line.update(look)
            f.write(json.dumps(line) + "\n")
PY

batch() { # $1: manifest; prints seconds
  rm -f "$work"/out/*
  /usr/bin/time -f "%e" "$exe" --batch "$1" --progress=none 2>&1 >/dev/null | tail -1
}
echo "== (a) a warm batch, 100 lines each, 630 x 439 =="
s=$(for i in 1 2 3; do batch "$work/studio.jsonl"; done | median)
p=$(for i in 1 2 3; do batch "$work/photo.jsonl"; done | median)
echo "$s $p" | awk '{ printf "studio %.1f ms a line, photo %.1f ms a line: %.2f times\n", $1 * 10, $2 * 10, $2 / $1 }'

pictures="--main $work/book-front.png --side $work/book-spine.png --shape book --box 6:9:0.75"
studio="--light 80 --gloss 50 --reflection 35 --shadow 70 --background #ffffff:#dfe5ec --frame studio"
oneshot() { # options; prints seconds (median of runs)
  i=0
  while [ $i -lt "$runs" ]; do
    # shellcheck disable=SC2086 # the options are words
    /usr/bin/time -f "%e" "$exe" $pictures "$@" -o "$work/o.png" 2>&1 >/dev/null | tail -1
    i=$((i + 1))
  done | median
}
echo "== (b) one-shot runs, 630 x 439 =="
# shellcheck disable=SC2086
s=$(oneshot $studio)
p=$(oneshot --look photo)
echo "$s $p" | awk '{ printf "studio %.0f ms, photo %.0f ms: %.2f times\n", $1 * 1000, $2 * 1000, $2 / $1 }'

echo "== (c) 8192 x 8192, in bands =="
# shellcheck disable=SC2086
/usr/bin/time -f "studio %e s, %M KiB" "$exe" $pictures $studio --size 8192x8192 -o "$work/o.png" 2>&1 >/dev/null | tail -1
# shellcheck disable=SC2086
/usr/bin/time -f "photo %e s, %M KiB" "$exe" $pictures --look photo --size 8192x8192 -o "$work/o.png" 2>&1 >/dev/null | tail -1
