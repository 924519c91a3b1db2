#!/bin/sh
# Large files from veltrano-render (bench/large-output.sh [build-folder] [baseline-build-folder]):
# wall time and peak resident memory (median of RUNS, default 3) of a 16384 x 16384 and a
# 32768 x 32768 PNG, and the file sizes. Given a baseline build (say a release build of an
# earlier commit in a git worktree), the same shots from it in the same run; the pixel size
# each file really has is printed, as older builds scaled what they could not make down.
# SIZES="400x20000 20000x400" measures other sizes, such as tall or wide prints.
set -eu
build=${1:-build/dev}
base=${2:-}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

measure() { # $1: program, $2: size; prints "seconds peak-MiB bytes"
  i=0
  : > "$work/t"
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -f "%e %M" "$1" --size "$2" -o "$work/out.png" 2>>"$work/t" >/dev/null || return 1
    i=$((i + 1))
  done
  s=$(cut -d' ' -f1 "$work/t" | median)
  m=$(cut -d' ' -f2 "$work/t" | median)
  dims=$(od -An -tu1 -j16 -N8 "$work/out.png" | awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  echo "$s $((m / 1024)) $(stat -c %s "$work/out.png") $dims"
}

for size in ${SIZES:-16384x16384 32768x32768}; do
  echo "== $size =="
  echo "this build: $(measure "$build/bin/veltrano-render" "$size" | awk '{ printf "%.1f s, peak %d MiB, %d bytes, %s pixels", $1, $2, $3, $4 }')"
  if [ -n "$base" ]; then
    r=$(measure "$base/bin/veltrano-render" "$size" 2>/dev/null || echo "")
    [ -n "$r" ] && echo "baseline:   $(echo "$r" | awk '{ printf "%.1f s, peak %d MiB, %d bytes, %s pixels", $1, $2, $3, $4 }')" ||
      echo "baseline:   cannot make this size"
  fi
done
