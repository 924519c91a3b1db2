#!/bin/sh
# Makes the README's product pictures in docs/products/ with the program itself
# (scripts/product-pictures.sh [build-folder]): a book, a square album box and a DVD case from
# one sample artwork (bench/SampleArtwork.cpp), each plain and with the studio look.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
out=docs/products
art=$(mktemp -d)
trap 'rm -rf "$art"' EXIT
"$build/bin/sample_artwork" "$art"
mkdir -p "$out"
studio="--light 80 --gloss 50 --reflection 35 --shadow 70 --background #ffffff:#dfe5ec --frame studio"
shot() { # $1: name, $2: the product's artwork, then the options
  name=$1 product=$2
  shift 2
  "$exe" --size 300x340 --samples 16 --main "$art/$product-front.png" \
    --side "$art/$product-spine.png" --back "$art/$product-back.png" --distance 30 "$@" -o "$out/$name.png"
  # shellcheck disable=SC2086 # the studio options are words
  "$exe" --size 300x340 --samples 16 --main "$art/$product-front.png" \
    --side "$art/$product-spine.png" --back "$art/$product-back.png" "$@" $studio \
    -o "$out/$name-studio.png"
}
shot book book --shape book --box 6:9:0.75 --y 325
shot album album --box auto --spine-fit wall --y 325
shot dvd dvd --box 135:190:14 --spine-fit wall --y 325
