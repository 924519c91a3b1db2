#!/bin/sh
# A catalogue batch (bench/catalogue.sh [build-folder] [baseline-build-folder]): 60 lines, each
# with its own 1600 x 2400 JPEG front and a shared spine, so that no line can reuse a decoded
# front. Wall time and peak resident memory (median of RUNS, default 5) with the default
# --cache-mb and with --cache-mb 64; given a baseline build (say a release build of an earlier
# commit in a git worktree), the same from it in the same run, its runs taken in turn with this
# build's so that a busy moment of the machine falls on both. bench_make_covers comes from
# MAKER (default build/dev/bin/bench_make_covers), as release builds have no benchmarks.
set -eu
build=${1:-build/dev}
base=${2:-}
runs=${RUNS:-5}
maker=${MAKER:-build/dev/bin/bench_make_covers}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/covers" "$work/out"
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

"$maker" "$work/covers" 60 1600 2400 2>/dev/null
"$maker" "$work" 1 240 2400 2>/dev/null && mv "$work/cover0000.jpg" "$work/spine.jpg"
python3 - > "$work/m.jsonl" <<'PY'
for i in range(60):
    print('{"main": "covers/cover%04d.jpg", "y": %d, "output": "out/c%03d.png"}' % (i, 20 + i % 40, i))
PY

run() { # $1: program, $2: label, then options; appends "seconds peak-KiB" to $work/$2
  exe=$1
  label=$2
  shift 2
  rm -f "$work"/out/*
  /usr/bin/time -f "%e %M" "$exe" --side "$work/spine.jpg" --batch "$work/m.jsonl" \
    --progress=none "$@" 2>&1 >/dev/null | tail -1 >> "$work/$label"
  [ "$(ls "$work/out" | wc -l)" -eq 60 ] || { echo "$label: not every shot was written" >&2; exit 1; }
}
show() { # $1: label, $2: caption
  s=$(cut -d' ' -f1 "$work/$1" | median)
  m=$(cut -d' ' -f2 "$work/$1" | median)
  echo "$s $m" | awk -v c="$2" '{ printf "%-34s %.2f s (%.1f shots/s), peak %.0f MiB\n", c, $1, 60 / $1, $2 / 1024 }'
}

i=0
while [ "$i" -lt "$runs" ]; do
  run "$build/bin/veltrano-render" new
  run "$build/bin/veltrano-render" new64 --cache-mb 64
  if [ -n "$base" ]; then
    run "$base/bin/veltrano-render" base
    run "$base/bin/veltrano-render" base64 --cache-mb 64
  fi
  i=$((i + 1))
done

echo "== 60 lines, each its own 1600 x 2400 JPEG front (median of $runs) =="
show new "this build:"
show new64 "this build, --cache-mb 64:"
if [ -n "$base" ]; then
  show base "baseline:"
  show base64 "baseline, --cache-mb 64:"
fi
