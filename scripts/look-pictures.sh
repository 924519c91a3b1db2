#!/bin/sh
# Makes the README's pictures of the looks in docs/looks/ with the program itself
# (scripts/look-pictures.sh [build-folder]): the sample book and album box (bench/SampleArtwork.cpp)
# in the studio look and in each physical look.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
out=docs/looks
art=$(mktemp -d)
trap 'rm -rf "$art"' EXIT
"$build/bin/sample_artwork" "$art"
mkdir -p "$out"
studio="--light 80 --gloss 50 --reflection 35 --shadow 70 --background #ffffff:#dfe5ec --frame studio"
for product in book album; do
  case $product in
    book) shape="--shape book --box 6:9:0.75" ;;
    album) shape="--box auto --spine-fit wall" ;;
  esac
  common="--size 300x340 --samples 16 --main $art/$product-front.png --side $art/$product-spine.png --back $art/$product-back.png --y 325"
  # shellcheck disable=SC2086 # the options are words
  "$exe" $common $shape $studio -o "$out/$product-studio.png"
  for look in photo catalogue dark; do
    # shellcheck disable=SC2086
    "$exe" $common $shape --look $look -o "$out/$product-$look.png"
  done
  # shellcheck disable=SC2086
  "$exe" $common $shape --look photo --finish matte --environment window -o "$out/$product-window.png"
done
