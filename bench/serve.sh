#!/bin/sh
# The render service against one-shot processes, in the same run (bench/serve.sh [build-folder]),
# on loopback only, with bench_serve_load as the client:
#  (a) built-in pictures at 630 x 439: latency of 300 sequential requests (p50, p99; median of
#      3 runs), 8 concurrent clients for 10 s (median of 3), and 30 one-shot processes;
#  (b) a 1600 x 2400 JPEG uploaded with each request: the same JPEG every time (decoded once,
#      then found by its content) and 100 different ones (decoded every time), against one-shot
#      processes with that JPEG;
#  (c) 200 concurrent connections for 30 s: the answers (only 200 and 503 are right) and the
#      RSS of a fresh, warmed service before and after.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
load=$build/bin/bench_serve_load
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p"; }
rss() { awk '/VmRSS/ { print $2 }' "/proc/$pid/status"; }

start_service() {
  "$exe" --serve 127.0.0.1:0 2> "$work/log" &
  pid=$!
  while ! grep -q "serving on" "$work/log"; do sleep 0.1; done
  port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$work/log")
  "$load" "$port" 2 50 > /dev/null # warm: the shaders, the pictures, the threads' first buffers
}
start_service

oneshots() { # $1: count, then the options; prints shots a second
  n=$1
  shift
  start=$(date +%s.%N)
  i=0
  while [ $i -lt "$n" ]; do
    "$exe" --y $((i * 13 % 360)) "$@" -o "$work/one.png"
    i=$((i + 1))
  done
  awk -v a="$start" -v b="$(date +%s.%N)" -v n="$n" 'BEGIN { printf "%.2f", n / (b - a) }'
}

echo "== (a) built-in pictures, 630 x 439 =="
for i in 1 2 3; do "$load" "$port" 1 300; done > "$work/seq"
p50=$(field p50 < "$work/seq" | median)
p99=$(field p99 < "$work/seq" | median)
for i in 1 2 3; do "$load" "$port" 8 10s; done > "$work/par"
rate=$(sed -n 's/.*; \([0-9.]*\) ok\/s.*/\1/p' "$work/par" | median)
single=$(oneshots 30)
echo "sequential: p50 $p50 ms, p99 $p99 ms; 8 clients: $rate answers/s; one-shot processes: $single shots/s; service/one-shot $(awk -v a="$rate" -v b="$single" 'BEGIN { printf "%.1f", a / b }') times"

echo "== (b) a 1600 x 2400 JPEG uploaded with each request =="
mkdir -p "$work/covers"
"$build/bin/bench_make_covers" "$work/covers" 100 1600 2400 2>/dev/null
cover=$work/covers/cover0000.jpg
for i in 1 2 3; do "$load" "$port" 1 100 "$cover"; done > "$work/jseq"
for i in 1 2 3; do "$load" "$port" 8 10s "$cover"; done > "$work/jpar"
"$load" "$port" 8 100 "$work"/covers/*.jpg > "$work/jdistinct"
jsingle=$(oneshots 20 --main "$cover")
jrate=$(sed -n 's/.*; \([0-9.]*\) ok\/s.*/\1/p' "$work/jpar" | median)
echo "same JPEG: sequential p50 $(field p50 < "$work/jseq" | median) ms, p99 $(field p99 < "$work/jseq" | median) ms; 8 clients: $jrate answers/s"
echo "100 different JPEGs, 8 clients: $(cat "$work/jdistinct")"
echo "one-shot processes with the JPEG: $jsingle shots/s; service (same JPEG)/one-shot $(awk -v a="$jrate" -v b="$jsingle" 'BEGIN { printf "%.1f", a / b }') times"

echo "== (c) 200 concurrent connections for 30 s, on a fresh service =="
kill "$pid"
wait "$pid" || true
start_service
before=$(rss)
"$load" "$port" 200 30s
sleep 2
after=$(rss)
echo "RSS before $((before / 1024)) MiB, after $((after / 1024)) MiB (difference $(((after - before) / 1024)) MiB)"
