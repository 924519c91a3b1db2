#!/bin/sh
# Makes the studio look's before/after pictures in docs/studio/ with the program itself
# (scripts/studio-pictures.sh [build-folder]): the built-in box plain, with each effect alone,
# and with all of them, as the README shows them.
set -eu
build=${1:-build/dev}
exe=$build/bin/veltrano-render
out=docs/studio
mkdir -p "$out"
shot() { # $1: name, then the options
  name=$1
  shift
  "$exe" --size 420x300 --scale 1 "$@" -o "$out/$name.png"
}
shot plain
shot light --light 80
shot gloss --light 80 --gloss 70
shot reflection --reflection 45 --frame studio
shot shadow --shadow 80 --frame studio
shot background --background '#ffffff:#dfe5ec'
shot studio --light 80 --gloss 50 --reflection 35 --shadow 70 --background '#ffffff:#dfe5ec' \
  --frame studio
