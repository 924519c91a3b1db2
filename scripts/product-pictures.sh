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

# The products people sell, in the studio.
sold() { # $1: name, $2: the artwork, then the options
  name=$1 product=$2
  shift 2
  # shellcheck disable=SC2086 # the studio options are words
  "$exe" --size 300x340 --samples 16 --main "$art/$product-front.png" \
    --side "$art/$product-spine.png" --back "$art/$product-back.png" "$@" $studio \
    -o "$out/$name.png"
}
sold hardcover book --shape hardcover --box 6:9:1.1 --y 330
sold dvd-case dvd --shape dvd-case --y 330
sold jewel-case cd --shape jewel-case --y 330

# Scenes of several products, in the studio.
book() { # $1: the volume, $2: its dimensions
  echo "{\"main\": \"$1-front.png\", \"side\": \"$1-spine.png\", \"back\": \"$1-back.png\", \"shape\": \"book\", \"dimensions\": \"$2\"}"
}
volumes="$(book volume1 6x9x0.9in), $(book volume2 5.5x8.5x1.1in), $(book volume3 6x9x1.3in)"
echo "{\"products\": [$volumes]}" > "$art/trilogy.json"
echo "{\"arrangement\": \"slipcase\", \"case\": \"#27303f\", \"products\": [$volumes]}" \
  > "$art/slipcase.json"
echo "{\"gap\": 30, \"products\": [$(book book 6x9x0.75in), {\"main\": \"book-front.png\", \"shape\": \"tablet\"}]}" \
  > "$art/ebook.json"
scene() { # $1: name, $2: the scene, then the options
  name=$1 file=$2
  shift 2
  # shellcheck disable=SC2086
  "$exe" --size 600x340 --samples 16 --scene "$art/$file" "$@" $studio -o "$out/$name.png"
}
scene trilogy-row trilogy.json --y 20
scene trilogy-slipcase slipcase.json --y 30
scene book-tablet ebook.json --y 15
