#!/bin/sh
# The render service under hostile load against itself quiet, in the same run
# (bench/serve-hostile.sh [build-folder]), on loopback only, with bench_serve_hostile:
#  quiet:   /healthz on a new connection 20 times a second and renders with the built-in
#           pictures back to back, for QUIET seconds (default 20), median of 3 runs;
#  hostile: the same for HOSTILE seconds (default 60) while 1,000 connections send a byte of a
#           request head a second and 200 keep-alive connections sit idle (reopened whenever
#           the service closes them), from 20 loopback addresses;
# and the service's RSS quiet and at its highest under the hostile load.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
tool=$build/bin/bench_serve_hostile
quiet_s=${QUIET:-20}
hostile_s=${HOSTILE:-60}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; kill "$sampler" 2>/dev/null || true; rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p"; }
rss() { awk '/VmRSS/ { print $2 }' "/proc/$pid/status"; }

# 1,200 hostile connections and the measuring ones: above the default of 1,024.
"$exe" --serve 127.0.0.1:0 --max-connections 2048 2> "$work/log" &
pid=$!
sampler=
while ! grep -q "serving on" "$work/log"; do sleep 0.1; done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$work/log")
"$tool" "$port" 3 0 0 > /dev/null # warm

for i in 1 2 3; do "$tool" "$port" "$quiet_s" 0 0; done > "$work/quiet"
quiet_rss=$(rss)
(peak=0; while :; do r=$(rss); [ "$r" -gt "$peak" ] && peak=$r && echo "$peak" > "$work/peak"; sleep 0.5; done) &
sampler=$!
"$tool" "$port" "$hostile_s" 1000 200 > "$work/hostile"
kill "$sampler"
peak=$(cat "$work/peak")

cat "$work/quiet" "$work/hostile"
qh=$(sed -n 's/.*healthz p50 [0-9.]* p99 \([0-9.]*\).*/\1/p' "$work/quiet" | median)
qr=$(sed -n 's/.*render p50 \([0-9.]*\).*/\1/p' "$work/quiet" | median)
hh=$(sed -n 's/.*healthz p50 [0-9.]* p99 \([0-9.]*\).*/\1/p' "$work/hostile")
hr=$(sed -n 's/.*render p50 \([0-9.]*\).*/\1/p' "$work/hostile")
echo "quiet: healthz p99 $qh ms, render p50 $qr ms, RSS $((quiet_rss / 1024)) MiB"
echo "hostile: healthz p99 $hh ms, render p50 $hr ms ($(awk -v a="$hr" -v b="$qr" 'BEGIN { printf "%.2f", a / b }') x quiet), RSS at most $((peak / 1024)) MiB ($(((peak - quiet_rss) / 1024)) MiB over quiet)"
