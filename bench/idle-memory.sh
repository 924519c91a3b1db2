#!/bin/sh
# Memory of an idle render service (bench/idle-memory.sh [build-folder] [baseline-build-folder]):
# the resident memory of a fresh `--serve` (which draws one shot with the built-in pictures
# before it listens) 3 s after it starts, its peak while it renders a 1 MB PNG that claims
# 16384 x 16384 pixels, and its resident memory again 3 s after that request (the engine gives
# back what past shots hold after 2 s without work). Given a baseline build, the same from it.
set -eu
build=${1:-build/dev}
base=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/large.png" <<'PY'
import struct, sys, zlib
w = h = 16384
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
row = b'\0' + bytes([30, 90, 200, 255]) * w
z = zlib.compressobj(9)
data = b''.join([z.compress(row) for _ in range(h)] + [z.flush()])
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
                              + chunk(b'IDAT', data) + chunk(b'IEND', b''))
PY

mib() { awk -v k="$1" '$1 == k ":" { print int($2 / 1024) }' "/proc/$2/status"; }
measure() { # $1: program; prints "fresh peak idle" in MiB
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$1" --serve "127.0.0.1:$port" 2>/dev/null &
  pid=$!
  i=0
  until curl -sf "http://127.0.0.1:$port/healthz" >/dev/null; do
    i=$((i + 1))
    [ $i -lt 300 ] || { kill $pid; return 1; }
    sleep 0.1
  done
  sleep 3
  fresh=$(mib VmRSS $pid)
  curl -sf -o /dev/null -F "main=@$work/large.png" "http://127.0.0.1:$port/render"
  peak=$(mib VmHWM $pid)
  sleep 3
  idle=$(mib VmRSS $pid)
  kill $pid
  wait $pid || true
  echo "$fresh $peak $idle"
}
show() { awk -v c="$1" '{ printf "%-12s fresh %d MiB, peak %d MiB, 3 s after the request %d MiB\n", c, $1, $2, $3 }'; }

measure "$build/bin/veltrano-render" | show "this build:"
[ -z "$base" ] || measure "$base/bin/veltrano-render" | show "baseline:"
