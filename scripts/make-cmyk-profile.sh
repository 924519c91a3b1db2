#!/bin/sh
# Makes image/profiles/CoatedFOGRA39.icc, the built-in profile for CMYK pictures without their
# own, from the FOGRA39L characterisation data of Debian's icc-profiles-free (zlib licence) with
# ArgyllCMS's colprof (Debian's argyll): medium quality tables, perceptual table mapped to sRGB's
# gamut, a K generation curve as press profiles use. Takes about a minute.
set -eu
cd "$(dirname "$0")/.."
for p in icc-profiles-free argyll; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
    echo "make-cmyk-profile.sh: needs the Debian package $p" >&2
    exit 1
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp /usr/share/color/icc/FOGRA39L.ti3 "$work/"
(cd "$work" && colprof -qm -kr -S /usr/share/color/argyll/ref/sRGB.icm -cmt -dpp \
  -D "Coated offset press (FOGRA39), made by Veltrano from FOGRA39L" \
  -C "Made from the FOGRA39L characterisation data (zlib licence), Kai-Uwe Behrmann" FOGRA39L)
cp "$work/FOGRA39L.icc" image/profiles/CoatedFOGRA39.icc
