#!/bin/sh
# Loading pictures at the renderer's limit, and small files that claim to be that large:
# wall time and peak memory of whole veltrano-render runs (median of RUNS, default 3).
# bench/large-pictures.sh [build-folder] [baseline-build-folder]
# With a baseline folder (a build of an earlier commit) both are measured in the same run.
set -eu
build=${1:-build/dev}
baseline=${2:-}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 16384 x 16384 PNG with real content: a box shot rendered at that size.
"$build/bin/veltrano-render" --size 16384x16384 --y 35 --radius 30 -o "$work/big.png"
# Files of a few hundred bytes whose headers claim 16384 x 16384 pixels, then end.
python3 - "$work" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
def bmp(w, h):
    off = 14 + 40
    b = b'BM' + struct.pack('<IIi', off + 600, 0, off)
    b += struct.pack('<iiiHHIIiiII', 40, w, h, 1, 24, 0, 0, 2835, 2835, 0, 0)
    return b + b'\x11' * 600
open(d + '/claims.bmp', 'wb').write(bmp(16384, 16384))
def chunk(t, data):
    return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data))
ihdr = struct.pack('>IIBBBBB', 16384, 16384, 8, 6, 0, 0, 0)
idat = zlib.compress(b'\0' * 4000)
open(d + '/claims.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat))
open(d + '/claims.xbm', 'w').write('#define a_width 16384\n#define a_height 16384\n'
                                   'static char a_bits[] = {0x00,0x01,};\n')
PY

measure() { # $1: program, $2: label, rest: arguments
  exe=$1; label=$2; shift 2
  for i in $(seq "$runs"); do
    /usr/bin/time -f "%e %M %x" "$exe" "$@" -o "$work/out.png" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n "$(( (runs + 1) / 2 ))p" |
    awk -v l="$label" '{ printf "%-44s %6.2f s  %7.0f MiB  exit %s\n", l, $1, $2 / 1024, $3 }'
}

for exe in "$build/bin/veltrano-render" ${baseline:+"$baseline/bin/veltrano-render"}; do
  echo "== $exe =="
  measure "$exe" "16384 x 16384 PNG as the main picture" --main "$work/big.png"
  for f in claims.bmp claims.png claims.xbm; do
    measure "$exe" "$f ($(stat -c %s "$work/$f") bytes)" --main "$work/$f"
  done
done
