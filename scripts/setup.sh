#!/bin/sh
# Installs the Debian 12 packages Veltrano needs. Without options: what the release build and the
# window need. With --dev: also the test suite's tools, the benchmarks, the sanitizer and fuzzing
# compilers and the packaging and cross-check tools. Installs only what is missing; works as
# root and, for other users, through sudo.
set -eu

packages="
  cmake ninja-build g++ pkg-config
  qt6-base-dev libegl-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
  libegl1 libegl-mesa0 libgl1-mesa-dri qt6-image-formats-plugins fonts-liberation2
"
dev_packages="
  libgtest-dev libbenchmark-dev libx11-dev xvfb xauth fonts-dejavu-core hyperfine
  clang libclang-rt-14-dev
  desktop-file-utils appstream binutils-mingw-w64-x86-64 dpkg-dev
"
case "${1:-}" in
  --dev) packages="$packages $dev_packages" ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--dev]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1; then
  run="sudo"
else
  echo "setup: these packages are missing and neither root nor sudo is available:$missing" >&2
  exit 1
fi
echo "setup: installing$missing"
$run env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
