#!/bin/sh
# Peak memory of the costliest shots (bench/large-shots.sh [build-folder] [baseline-build-folder]):
# wall time and peak resident memory (median of RUNS, default 3) of one-shot veltrano-render
# runs at every sample count with every studio effect, trimmed, and WebP, as /usr/bin/time -v
# counts them. Given a baseline build (say a release build of an earlier commit in a git
# worktree), the same shots from it in the same run, and whether the files are the same bytes.
# CASES (one case a line: a name, then the options) measures others.
set -eu
build=${1:-build/dev}
base=${2:-}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
fx='--light 80 --gloss 70 --reflection 45 --shadow 80 --background #ffffff:#dfe5ec --frame studio'
cases=${CASES:-"plain-2400 --size 2400x2400
plain-4096 --size 4096x4096
studio-4096x3000 --size 4096x3000 $fx
studio-4096x3000-16 --size 4096x3000 --samples 16 $fx
studio-8192-16 --size 8192x8192 --samples 16 $fx
studio-4096-64 --size 4096x4096 --samples 64 $fx
studio-8192-64-trim --size 8192x8192 --samples 64 --trim=40 $fx
studio-16384-16 --size 16384x16384 --samples 16 $fx
studio-2400-16-webp --size 2400x2400 --samples 16 $fx --format webp
studio-2448-webp --size 2448x2448 $fx --format webp --quality 90"}

measure() { # $1: program, $2: output, rest: options; prints "seconds peak-MiB"
  prog=$1 out=$2
  shift 2
  i=0
  : > "$work/t"
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -f "%e %M" "$prog" "$@" -o "$out" 2>>"$work/t" >/dev/null || return 1
    i=$((i + 1))
  done
  echo "$(cut -d' ' -f1 "$work/t" | median) $(($(cut -d' ' -f2 "$work/t" | median) / 1024))"
}

echo "$cases" | while read -r name args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086 # the options are words
  r=$(measure "$build/bin/veltrano-render" "$work/new" $args) || r="failed"
  line="$name: $(echo "$r" | awk '{ printf "%.1f s, peak %d MiB", $1, $2 }')"
  if [ -n "$base" ]; then
    # shellcheck disable=SC2086
    b=$(measure "$base/bin/veltrano-render" "$work/old" $args 2>/dev/null) || b=""
    if [ -n "$b" ]; then
      same=$(cmp -s "$work/new" "$work/old" && echo "same bytes" || echo "other bytes")
      line="$line; baseline $(echo "$b" | awk '{ printf "%.1f s, peak %d MiB", $1, $2 }'), $same"
    else
      line="$line; baseline cannot make it"
    fi
  fi
  echo "$line"
done
