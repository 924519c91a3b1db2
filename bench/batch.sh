#!/bin/sh
# The batch renderer against one-shot processes, in the same run (bench/batch.sh [build-folder]):
#  (a) 200 shots at 630 x 439, built-in pictures, varied poses: one --batch run (median of 3)
#      and 200 one-shot veltrano-render processes;
#  (b) 100 shots, each with its own 1600 x 2400 JPEG front (made here) and a shared spine;
#  (c) peak memory of (a), and of manifests of 1,000 and 10,000 shots (the growth between).
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/covers"

poses() { # $1: shots, $2: manifest
  python3 - "$1" > "$2" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print('{"output": "out/s%05d.png", "x": %d, "y": %d, "z": %d, "radius": %d}'
          % (i % 200, i * 7 % 360, i * 13 % 360, i * 3 % 360, i % 40))
PY
}
batch() { # $1: manifest; prints "seconds peak-KiB"
  rm -f "$work"/out/*
  /usr/bin/time -f "%e %M" "$exe" --batch "$1" --progress=none 2>&1 >/dev/null | tail -1
}
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

poses 200 "$work/a.jsonl"
echo "== (a) 200 shots, 630 x 439 =="
for i in 1 2 3; do batch "$work/a.jsonl"; done > "$work/a.txt"
a_batch=$(cut -d' ' -f1 "$work/a.txt" | median)
a_peak=$(cut -d' ' -f2 "$work/a.txt" | median)
start=$(date +%s.%N)
python3 - "$work/a.jsonl" "$exe" "$work" <<'PY'
import json, subprocess, sys
manifest, exe, work = sys.argv[1:]
for line in open(manifest):
    o = json.loads(line)
    subprocess.run([exe, "--x", str(o["x"]), "--y", str(o["y"]), "--z", str(o["z"]),
                    "--radius", str(o["radius"]), "-o", work + "/" + o["output"]], check=True)
PY
a_single=$(awk -v a="$start" -v b="$(date +%s.%N)" "BEGIN { print b - a }")
echo "$a_batch $a_single $a_peak" | awk '{ printf "batch %.2f s (%.1f shots/s), 200 processes %.1f s: %.1f times faster; peak %.0f MiB\n", $1, 200 / $1, $2, $2 / $1, $3 / 1024 }'

echo "== (b) 100 shots, each with its own 1600 x 2400 JPEG front =="
"$build/bin/bench_make_covers" "$work/covers" 100 1600 2400 2>/dev/null
"$build/bin/bench_make_covers" "$work" 1 240 2400 2>/dev/null && mv "$work/cover0000.jpg" "$work/spine.jpg"
python3 - > "$work/b.jsonl" <<'PY'
for i in range(100):
    print('{"main": "covers/cover%04d.jpg", "y": %d, "output": "out/b%03d.png"}' % (i, 20 + i % 40, i))
PY
for i in 1 2 3; do
  rm -f "$work"/out/*
  /usr/bin/time -f "%e %M" "$exe" --side "$work/spine.jpg" --batch "$work/b.jsonl" --progress=none 2>&1 >/dev/null | tail -1
done | sort -n | sed -n 2p | awk '{ printf "%.2f s (%.1f shots/s), peak %.0f MiB\n", $1, 100 / $1, $2 / 1024 }'

echo "== (c) peak memory with the length of the manifest =="
poses 1000 "$work/c1.jsonl"
poses 10000 "$work/c2.jsonl"
p1=$(batch "$work/c1.jsonl" | cut -d' ' -f2)
p2=$(batch "$work/c2.jsonl" | cut -d' ' -f2)
echo "$p1 $p2" | awk '{ printf "1,000 shots: peak %.0f MiB; 10,000 shots: peak %.0f MiB (growth %.1f MiB)\n", $1 / 1024, $2 / 1024, ($2 - $1) / 1024 }'
