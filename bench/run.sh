#!/bin/sh
# Runs every benchmark; pass the build folder (default build/dev). Needs xvfb-run and hyperfine
# (scripts/setup.sh installs both). Figures are medians over repeated runs.
set -eu
build=${1:-build/dev}
bin=$build/bin
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== frames, decode, upload and PNG encoding (headless) =="
"$bin/bench_render" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  --benchmark_filter='.*' | grep -E 'median|Benchmark'

echo "== the whole veltrano-render process, 630 x 439 =="
hyperfine --warmup 2 --runs 15 --export-json "$out/cli.json" \
  "$bin/veltrano-render -o $out/box.png" | grep -vE '^\s*$'
python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print('median %.1f ms' % (r['median']*1000))" "$out/cli.json"

echo "== the window, from main() to its first drawn frame (under Xvfb) =="
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c "for i in 1 2 3 4 5 6 7 8 9; do $bin/bench_first_frame; done" \
  2>/dev/null | sort -n -k4 | sed -n 5p | sed 's/^/median: /'

echo "== the window: slider change to frame on screen, 630 x 439 view (under Xvfb) =="
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/bench_slider_latency" 300 2>/dev/null | tail -2

echo "== the window: picture load and export (under Xvfb) =="
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/bench_pictures" 9 2>/dev/null
echo "-- at display scale 2 --"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_SCALE_FACTOR=2 "$bin/bench_pictures" 9 2>/dev/null | tail -1
