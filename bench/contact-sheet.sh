#!/bin/sh
# The contact sheet's cost (bench/contact-sheet.sh [build-folder]): batches of 200 and 2,000
# shots at 630 x 439 (varied poses, built-in pictures), each with and without
# --contact-sheet, in the same run: wall time and peak resident memory (median of RUNS,
# default 3), and the sheet's size. The sheet's memory must not grow with the number of shots.
set -eu
build=${1:-build/dev}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

manifest() { # $1: shots
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
    printf "{\"output\": \"out/%05d.png\", \"x\": %d, \"y\": %d, \"z\": %d, \"radius\": %d}\n",
      i, (i * 37) % 360, (i * 53) % 360, (i * 11) % 360, i % 100 }' >"$work/m$1.jsonl"
}

measure() { # $1: shots, $2...: extra options; prints "seconds peak-MiB"
  shots=$1
  shift
  : >"$work/t"
  i=0
  while [ $i -lt "$runs" ]; do
    rm -rf "$work/out"
    /usr/bin/time -f "%e %M" "$build/bin/veltrano-render" --batch "$work/m$shots.jsonl" \
      --progress=none "$@" 2>>"$work/t" >/dev/null
    i=$((i + 1))
  done
  grep -E '^[0-9.]+ [0-9]+$' "$work/t" >"$work/t2"
  echo "$(cut -d' ' -f1 "$work/t2" | median) $(($(cut -d' ' -f2 "$work/t2" | median) / 1024))"
}

for shots in 200 2000; do
  manifest $shots
  plain=$(measure $shots)
  sheet=$(measure $shots --contact-sheet "$work/sheet.png")
  echo "$shots shots: plain $(echo "$plain" | awk '{ printf "%.2f s, peak %d MiB", $1, $2 }');" \
    "with the sheet $(echo "$sheet" | awk '{ printf "%.2f s, peak %d MiB", $1, $2 }');" \
    "sheet $(stat -c %s "$work/sheet.png") bytes," \
    "$(od -An -tu1 -j16 -N8 "$work/sheet.png" | awk '{ printf "%d x %d pixels", $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')"
done
