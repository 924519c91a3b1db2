#!/bin/sh
# A print-ready full cover as a vector PDF against the same cover as a 300 dpi PNG
# (bench/pdf-cover.sh [build-folder]): whole veltrano-render runs of a paperback (6 x 9 in, 200
# white pages, 0.125 in bleed: a 12.700 x 9.250 in wrap with its trim box) at 630 x 439 and at
# 8192 x 8192; wall time (hyperfine, median of RUNS, default 5, the four commands in one run) and
# peak resident memory (/usr/bin/time, median of RUNS). Needs hyperfine, python3 and pdftoppm
# (Debian's poppler-utils, which draws the PNG from the PDF).
set -eu
build=${1:-build/dev}
runs=${RUNS:-5}
exe=$build/bin/veltrano-render
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The PDF, written as text: filled paths (bands, a few hundred shapes in Bezier curves and
# polygons) and text in Helvetica, one of the standard fonts readers have without embedding.
python3 - "$work/wrap.pdf" <<'PY'
import math, random, sys
random.seed(5)
pt = 72.0
bleed, trim_w, trim_h = 0.125 * pt, 6 * pt, 9 * pt
spine = 200 * 0.002252 * pt
W, H = 2 * trim_w + spine + 2 * bleed, trim_h + 2 * bleed
back_x, spine_x, front_x = bleed, bleed + trim_w, bleed + trim_w + spine
ops = []
def rgb(r, g, b): ops.append('%.3f %.3f %.3f rg' % (r, g, b))
def rect(x, y, w, h): ops.append('%.2f %.2f %.2f %.2f re f' % (x, y, w, h))
def circle(cx, cy, r):
    k = 0.5523 * r
    ops.append('%.2f %.2f m' % (cx + r, cy))
    for (x1, y1, x2, y2, x3, y3) in [(cx + r, cy + k, cx + k, cy + r, cx, cy + r),
                                     (cx - k, cy + r, cx - r, cy + k, cx - r, cy),
                                     (cx - r, cy - k, cx - k, cy - r, cx, cy - r),
                                     (cx + k, cy - r, cx + r, cy - k, cx + r, cy)]:
        ops.append('%.2f %.2f %.2f %.2f %.2f %.2f c' % (x1, y1, x2, y2, x3, y3))
    ops.append('f')
def polygon(points):
    ops.append('%.2f %.2f m ' % points[0] + ' '.join('%.2f %.2f l' % p for p in points[1:]) + ' h f')
def text(x, y, size, s, angle=0):
    c, si = math.cos(angle), math.sin(angle)
    ops.append('BT /F1 %.1f Tf %.4f %.4f %.4f %.4f %.2f %.2f Tm (%s) Tj ET' % (size, c, si, -si, c, x, y, s))
# Faces: back, spine and front, each a band to the bleed's edge.
rgb(0.93, 0.90, 0.84); rect(0, 0, spine_x, H)
rgb(0.11, 0.18, 0.32); rect(spine_x, 0, spine, H)
rgb(0.09, 0.27, 0.43); rect(front_x, 0, W - front_x, H)
# A gradient of thin bands on the front, then a few hundred shapes over it.
for i in range(60):
    t = i / 59.0
    rgb(0.09 + 0.6 * t, 0.27 + 0.3 * t, 0.43 - 0.2 * t)
    rect(front_x, H * 0.45 + i * H * 0.55 / 60, W - front_x, H * 0.55 / 60 + 0.5)
for i in range(320):
    x = random.uniform(front_x, W); y = random.uniform(H * 0.35, H)
    rgb(random.random(), random.random(), random.random())
    if i % 3 == 0:
        circle(x, y, random.uniform(3, 28))
    elif i % 3 == 1:
        n = random.randint(3, 7); r = random.uniform(4, 30); a0 = random.uniform(0, math.pi)
        polygon([(x + r * math.cos(a0 + 2 * math.pi * j / n), y + r * math.sin(a0 + 2 * math.pi * j / n)) for j in range(n)])
    else:
        r1, r2 = random.uniform(8, 26), random.uniform(3, 8)
        polygon([(x + (r1 if j % 2 == 0 else r2) * math.cos(math.pi * j / 5), y + (r1 if j % 2 == 0 else r2) * math.sin(math.pi * j / 5)) for j in range(10)])
for i in range(40):
    rgb(0.75, 0.68, 0.55)
    circle(random.uniform(back_x + 20, spine_x - 20), random.uniform(40, H * 0.3), random.uniform(2, 10))
# Text: title and author on the front, rotated on the spine, a blurb and a bar on the back.
rgb(1, 1, 1)
text(front_x + 36, H * 0.26, 40, 'THE NORTHERN')
text(front_x + 36, H * 0.26 - 46, 40, 'LIGHT')
text(front_x + 36, H * 0.12, 20, 'A NOVEL BY ANNA VELT')
text(spine_x + spine * 0.5 + 6, H - 60, 15, 'THE NORTHERN LIGHT    ANNA VELT', -math.pi / 2)
rgb(0.15, 0.15, 0.15)
words = 'the sea was calm that night and the light over the water was green and then blue'.split()
for line in range(26):
    text(back_x + 40, H - 110 - line * 15, 11, ' '.join(random.choice(words) for _ in range(9)))
rgb(1, 1, 1); rect(back_x + 240, 40, 110, 70)
rgb(0, 0, 0)
for i in range(40):
    rect(back_x + 250 + i * 2.2, 50, 1.1 if i % 3 else 0.6, 50)
content = '\n'.join(ops).encode('latin-1')
objs = [
    b'<< /Type /Catalog /Pages 2 0 R >>',
    b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.3f %.3f] /BleedBox [0 0 %.3f %.3f] '
     '/TrimBox [%.3f %.3f %.3f %.3f] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>'
     % (W, H, W, H, bleed, bleed, W - bleed, H - bleed)).encode(),
    b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream',
    b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
]
out = bytearray(b'%PDF-1.4\n')
offsets = []
for i, o in enumerate(objs):
    offsets.append(len(out))
    out += b'%d 0 obj\n' % (i + 1) + o + b'\nendobj\n'
xref = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
out += b''.join(b'%010d 00000 n \n' % o for o in offsets)
out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
open(sys.argv[1], 'wb').write(out)
print('wrap.pdf: %.3f x %.3f in, %d drawing operations, %d bytes'
      % (W / pt, H / pt, len(ops), len(out)))
PY
# The same cover at 300 dpi, the whole media box (the bleed included).
pdftoppm -r 300 -png -singlefile "$work/wrap.pdf" "$work/wrap"
python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); print('wrap.png: %d x %d pixels, %d bytes' % (struct.unpack('>II', d[16:24]) + (len(open(sys.argv[1],'rb').read()),)))" "$work/wrap.png"

book='--trim-size 6x9in --page-count 200 --shape book'
echo "== wall time (hyperfine, median of $runs) =="
# shellcheck disable=SC2086 # the options are words
hyperfine --warmup 1 --runs "$runs" --export-json "$work/t.json" \
  -n "pdf 630x439" "$exe --cover $work/wrap.pdf $book -o $work/a.png" \
  -n "png 630x439" "$exe --cover $work/wrap.png $book -o $work/b.png" \
  -n "pdf 8192x8192" "$exe --cover $work/wrap.pdf $book --size 8192x8192 -o $work/c.png" \
  -n "png 8192x8192" "$exe --cover $work/wrap.png $book --size 8192x8192 -o $work/d.png" \
  >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
python3 - "$work/t.json" <<'PY'
import json, sys
r = {x['command']: x['median'] for x in json.load(open(sys.argv[1]))['results']}
for size in ('630x439', '8192x8192'):
    p, n = r['pdf ' + size], r['png ' + size]
    print('%-10s PDF %8.3f s   PNG %8.3f s   PDF / PNG %5.2f' % (size, p, n, p / n))
PY

echo "== peak resident memory (/usr/bin/time -v, median of $runs) =="
median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
rss() { # rest: options; prints the median peak in MiB
  i=0
  : >"$work/rss"
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -v "$exe" "$@" -o "$work/m.png" 2>&1 >/dev/null |
      awk -F: '/Maximum resident set size/ { print $2 }' >>"$work/rss"
    i=$((i + 1))
  done
  echo $(($(median <"$work/rss") / 1024))
}
for size in 630x439 8192x8192; do
  # shellcheck disable=SC2086
  p=$(rss --cover "$work/wrap.pdf" $book --size "$size")
  # shellcheck disable=SC2086
  n=$(rss --cover "$work/wrap.png" $book --size "$size")
  echo "$size PDF $p MiB   PNG $n MiB"
done
