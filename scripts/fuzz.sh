#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60) from a copy of
# its seed corpus, so that the repository's corpus only changes by hand: a crash found here is
# saved as crash-* in the working folder, and belongs in tests/fuzz/corpus/<target>/ once mended.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in decode manifest scene; do
  cp -r "tests/fuzz/corpus/$target" "$work/$target"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
    "build/fuzz/bin/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=3072 \
    -timeout=30 -print_final_stats=1 "$work/$target"
done
