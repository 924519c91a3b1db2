#!/bin/sh
# The studio look's cost, in the same run and build (bench/studio.sh [build-folder]):
#  (a) a batch of 200 shots at 630 x 439, varied poses, plain and with all five effects (light,
#      gloss, reflection, shadow, a gradient background; studio frame), median of RUNS (default
#      5), and their ratio;
#  (b) peak memory and time of one 16384 x 16384 PNG, plain and with every effect.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
effects="--light 70 --gloss 40 --reflection 35 --shadow 70 --background #ffffff:#e4e8ee --frame studio"

python3 - "$work" <<'PY'
import sys
with open(sys.argv[1] + "/shots.jsonl", "w") as f:
    for i in range(200):
        f.write('{"output": "out/s%03d.png", "x": %d, "y": %d, "z": %d, "radius": %d}\n'
                % (i, i * 7 % 40, i * 13 % 360, i * 3 % 20, i % 40))
PY
batch() { # options for every line; prints seconds
  rm -f "$work"/out/*
  # shellcheck disable=SC2068
  /usr/bin/time -f "%e" "$exe" $@ --batch "$work/shots.jsonl" --progress=none 2>&1 >/dev/null |
    tail -1
}
echo "== (a) 200 shots, 630 x 439 =="
: > "$work/p"; : > "$work/s"
i=0
while [ $i -lt "$runs" ]; do # interleaved, so that a busy moment falls on both
  batch >> "$work/p"
  # shellcheck disable=SC2086
  batch $effects >> "$work/s"
  i=$((i + 1))
done
p=$(median < "$work/p"); s=$(median < "$work/s")
echo "$p $s" | awk '{ printf "plain %.2f s, every effect %.2f s: %.2f times the plain batch\n", $1, $2, $2 / $1 }'

echo "== (b) one 16384 x 16384 PNG =="
for args in "" "$effects"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f "%e %M" "$exe" $args --size 16384x16384 -o "$work/big.png" 2>"$work/t" >/dev/null
  tail -1 "$work/t" | awk -v a="${args:-plain}" '{ printf "%s: %.1f s, peak %d MiB\n", a, $1, $2 / 1024 }'
done
