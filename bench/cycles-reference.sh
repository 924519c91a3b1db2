#!/usr/bin/env bash
# Our physical look against Blender's Cycles path tracer on the same scenes: the same box, pose,
# camera, pictures, environment, material, exposure and tone mapping (PBR Neutral and sRGB,
# applied here to Cycles' linear output since Blender 3.4 has no PBR Neutral). Reports mean
# CIEDE2000 and SSIM over the pixels both draw opaque, and each renderer's time.
#
#   bench/cycles-reference.sh [build-folder]     (default build/dev)
#   SAMPLES=4096 OUT=/tmp/cycles-reference SCENES="softbox-matte sun-gloss" bench/cycles-reference.sh
#
# Installs Debian's blender, python3-numpy and python3-pil when missing (needs root or sudo).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
bin="$build/bin"
samples="${SAMPLES:-4096}"
ours_samples="${OURS_SAMPLES:-64}"
out="${OUT:-/tmp/cycles-reference}"
scenes="${SCENES:-softbox-matte softbox-gloss softbox-gloss-art sun-matte sun-gloss sun-gloss-art}"
py=/usr/bin/python3

need=()
command -v blender >/dev/null || need+=(blender)
$py -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
$py -c 'import PIL' 2>/dev/null || need+=(python3-pil)
if ((${#need[@]})); then
    sudo=""
    [[ $(id -u) == 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
for tool in veltrano-render bench_cycles_scene sample_artwork; do
    [[ -x $bin/$tool ]] || cmake --build "$build" --target "$tool"
done

mkdir -p "$out"/flat "$out"/art "$out"/art-all
cd "$out"
$py - <<'EOF'
from PIL import Image
# Flat pictures: a saturated red front, a blue spine, a light warm back.
Image.new("RGB", (600, 900), (200, 60, 50)).save("flat/front.png")
Image.new("RGB", (180, 900), (40, 90, 170)).save("flat/spine.png")
Image.new("RGB", (600, 900), (230, 220, 200)).save("flat/back.png")
EOF
"$bin/sample_artwork" "$out/art-all" >/dev/null 2>&1
cp art-all/book-front.png art/front.png
cp art-all/book-spine.png art/spine.png
cp art-all/book-back.png art/back.png

"$bin/bench_cycles_scene" studio softbox 256 softbox.hdr
$py "$here/cycles_compare.py" sun sun.hdr
$py "$here/cycles_compare.py" marked marked.hdr

box=(--look photo --box 1:1.5:0.3 --radius 0 --spine-fit wall --spine right --wall '#808080'
     --reflection 0 --shadow 0 --background none)

run() { # name pictures environment(file or "softbox") -- options...
    local name=$1 pics=$2 env=$3 envfile
    shift 4
    local opts=("${box[@]}" --main "$pics/front.png" --side "$pics/spine.png"
                --back "$pics/back.png" "$@")
    if [[ $env == softbox ]]; then
        envfile=softbox.hdr
    else
        envfile=$env
        opts+=(--environment "$env")
    fi
    "$bin/bench_cycles_scene" scene "$name.json" "${opts[@]}" -o unused.png
    local t0 t1
    t0=$(date +%s.%N)
    "$bin/veltrano-render" "${opts[@]}" --samples "$ours_samples" -o "$name-ours.png"
    t1=$(date +%s.%N)
    $py -c "print($t1 - $t0)" > "$name-ours.time"
    blender -b --factory-startup --python "$here/cycles_scene.py" -- \
        "$name.json" "$envfile" "$pics" "$samples" "$name-cycles.npy" "${MIRROR:-}" \
        > "$name-blender.log" 2>&1 || { tail -20 "$name-blender.log"; exit 1; }
    $py "$here/cycles_compare.py" compare "$name.json" "$envfile" "$name-ours.png" \
        "$name-cycles.npy" "$name-diff.png" > "$name.result"
}

# The map's orientation first: a bright patch at the camera's front right must light the same
# faces in both, and the map read Blender's own way round must not match as well.
samples_kept=$samples
samples=256
run orient flat marked.hdr -- --finish matte
MIRROR=mirrored run orient-mirrored flat marked.hdr -- --finish matte
samples=$samples_kept
$py - <<'EOF'
import json
ok = json.load(open("orient.result"))["mean_de2000"]
bad = json.load(open("orient-mirrored.result"))["mean_de2000"]
print(f"orientation: dE2000 {ok:.2f} as laid out, {bad:.2f} mirrored")
if not ok < bad / 2:
    raise SystemExit("the environment's orientation does not match; not measuring")
EOF

for s in $scenes; do
    case $s in
    softbox-matte) run "$s" flat softbox -- --finish matte ;;
    softbox-gloss) run "$s" flat softbox -- --finish gloss ;;
    softbox-gloss-art) run "$s" art softbox -- --finish gloss --x 10 --y 35 ;;
    sun-matte) run "$s" flat sun.hdr -- --finish matte ;;
    sun-gloss) run "$s" flat sun.hdr -- --finish gloss ;;
    sun-gloss-art) run "$s" art sun.hdr -- --finish gloss --x 10 --y 35 ;;
    *) echo "unknown scene $s" >&2; exit 2 ;;
    esac
done

echo
printf '%-18s %8s %6s %7s %6s %6s %6s %9s %9s %8s\n' scene dE2000 SSIM dE-p95 dL* da* db* ours-s cycles-s samples
for s in $scenes; do
    $py - "$s" "$samples" <<'EOF'
import json, sys
name, samples = sys.argv[1], sys.argv[2]
r = json.load(open(f"{name}.result"))
ours = float(open(f"{name}-ours.time").read())
cyc = float(open(f"{name}-cycles.npy.time").read())
print(f"{name:18s} {r['mean_de2000']:8.2f} {r['ssim']:6.3f} {r['p95_de2000']:7.2f} "
      f"{r['mean_dL']:+6.2f} {r['mean_da']:+6.2f} {r['mean_db']:+6.2f} {ours:9.2f} {cyc:9.1f} "
      f"{samples:>8s}   (exposure: ours {r['ours_exposure_vs_exact_stops']:+.3f} stops)")
EOF
done
echo "pictures side by side (ours | Cycles | dE2000 x 10): $out/*-diff.png"
