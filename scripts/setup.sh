#!/bin/sh
# Installs the Debian 12 packages Veltrano needs. Without options: what the release build and the
# window need. With --dev: also the test suite's tools, the benchmarks, the sanitizer and fuzzing
# compilers, the packaging and cross-check tools, and the browser test's chromium with
# puppeteer-core, the Kubernetes manifests' checker (from npm, pinned by
# tests/web/package-lock.json and tests/k8s/package-lock.json) and the Slurm daemons that
# tests/cluster/slurm.sh runs its job on. With --slurm: only those daemons, for that test alone.
# With --containers: the container engine, its runtime and debootstrap, for
# tests/cluster/container.sh alone.
# With --windows: the mingw-w64 cross compiler, Wine and NSIS, and the Windows prefix of Qt and
# the picture libraries (see make_windows_prefix) with its second stage of document and picture
# libraries on top (see make_windows_stage).
# Installs only what is missing; works as root and, for other users, through sudo.
set -eu

packages="
  cmake ninja-build g++ pkg-config
  qt6-base-dev libegl-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev libboost-dev
  libdeflate-dev libwebp-dev liblcms2-dev libexif-dev libpoppler-private-dev qt6-svg-dev
  libheif-dev libstb-dev libopenexr-dev
  libegl1 libegl-mesa0 libgl1-mesa-dri qt6-image-formats-plugins fonts-liberation2
"
dev_packages="
  libgtest-dev libbenchmark-dev libcpp-httplib-dev libx11-dev xvfb xauth fonts-dejavu-core hyperfine
  clang libclang-rt-14-dev
  desktop-file-utils appstream binutils-mingw-w64-x86-64 dpkg-dev bash-completion groff man-db lintian
  chromium curl time liblcms2-utils
"
# The test starts these itself from a scratch folder; nothing here configures or starts them.
slurm_packages="slurmctld slurmd slurm-client munge"
# runc, not crun, which refuses this kind of machine's mixed cgroup hierarchy; the test makes its
# own base image with debootstrap, since these machines pull from no registry.
container_packages="podman buildah runc debootstrap curl"
# Cross-building for Windows x64 and running the result: Debian's mingw-w64, Wine, NSIS, and the
# host Qt's tools (moc, rcc, uic) that a cross build of Qt's own version uses; and what building
# the prefix from source runs: apt-get source (dpkg-dev), nasm for libjpeg-turbo's SIMD code,
# make for libdeflate, perl for Qt's header generator; and for the second stage, built from source
# on every machine, meson (LittleCMS, dav1d) and autotools (libexif). The Linux build's own
# packages come too: the cross build makes its picture and icon generators for this machine, and
# its tests compare the Windows programs' files with the Linux program's.
windows_packages="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis
  python3-pefile xvfb xauth x11-utils zstd cmake ninja-build qt6-base-dev qt6-base-dev-tools libboost-dev
  dpkg-dev nasm make perl xz-utils meson autoconf automake libtool autopoint"
dev=""
windows=""
case "${1:-}" in
  --dev)
    dev=1
    packages="$packages $dev_packages $slurm_packages"
    # Debian's Node.js, unless the machine has one of its own.
    command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
    ;;
  --slurm) packages="$slurm_packages" ;;
  --containers) packages="$container_packages" ;;
  --windows) packages="$packages $windows_packages"; windows=1 ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--dev | --slurm | --containers | --windows]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# The browser test's driver; chromium itself comes from Debian, never from a download.
install_page_test_driver() {
  [ -n "$dev" ] || return 0
  here=$(dirname "$0")/../tests/web
  [ -f "$here/node_modules/puppeteer-core/package.json" ] && return 0
  echo "setup: installing puppeteer-core in tests/web"
  (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}
# The Kubernetes API's schemas and a YAML parser, for tests/k8s.
install_manifest_checker() {
  [ -n "$dev" ] || return 0
  here=$(dirname "$0")/../tests/k8s
  [ -f "$here/node_modules/kubernetes-models/package.json" ] && return 0
  echo "setup: installing kubernetes-models in tests/k8s"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
}

# The Windows prefix: Qt and the picture libraries built for mingw-w64, which Debian does not
# ship. Its files name the folder it was built for (VELTRANO_WIN64_PREFIX, /opt/veltrano-win64 by
# default), so it lives there, outside any clone. A prebuilt copy (VELTRANO_WIN64_PREBUILT) is
# checked against the SHA256SUMS beside it before it is unpacked, and kept while its checksum is
# the one recorded in the prefix. Without one, scripts/windows-prefix/build.sh builds it from
# Debian's source packages, and it is kept while it was built from the same recipe; a prebuilt
# prefix already there is kept too, since it is a cache of that recipe.
win64_default=/opt/veltrano-win64
win64_prefix=${VELTRANO_WIN64_PREFIX:-$win64_default}
make_windows_prefix() {
  [ -n "$windows" ] || return 0
  tarball=${VELTRANO_WIN64_PREBUILT:-}
  stamp=$(cat "$win64_prefix/.veltrano-prefix" 2>/dev/null || true)
  if [ -z "$tarball" ]; then
    recipe=$(dirname "$0")/windows-prefix/build.sh
    key="source $("$recipe" --key)"
    case $stamp in
      "$key")
        echo "setup: using the Windows prefix in $win64_prefix ($stamp, the current recipe)"
        return 0
        ;;
      "prebuilt "*)
        echo "setup: using the Windows prefix in $win64_prefix ($stamp, a prebuilt cache of" \
          "scripts/windows-prefix's recipe)"
        return 0
        ;;
    esac
    echo "setup: building the Windows prefix into $win64_prefix from Debian's source packages" \
      "(about 50-60 minutes on a 2-core machine; VELTRANO_WIN64_PREBUILT=<tarball> unpacks a" \
      "prebuilt one instead)"
    $run "$recipe" "$win64_prefix"
    return 0
  fi
  if [ "$win64_prefix" != "$win64_default" ]; then
    echo "setup: a prebuilt prefix names $win64_default and cannot go into $win64_prefix" >&2
    exit 1
  fi
  [ -f "$tarball" ] || { echo "setup: $tarball: no such file" >&2; exit 1; }
  sums=$(dirname "$tarball")/SHA256SUMS
  sum=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ ! -f "$sums" ] || ! grep -q "^$sum  $(basename "$tarball")\$" "$sums"; then
    echo "setup: $tarball does not match the checksum in $sums; not unpacked" >&2
    exit 1
  fi
  key="prebuilt $sum"
  if [ "$stamp" = "$key" ]; then
    echo "setup: the Windows prefix in $win64_prefix is up to date"
    return 0
  fi
  echo "setup: unpacking the Windows prefix into $win64_prefix"
  scratch=$($run mktemp -d /opt/.veltrano-win64.XXXXXX)
  $run tar -C "$scratch" --zstd -xf "$tarball"
  [ -d "$scratch/veltrano-win64-prefix" ] || { echo "setup: $tarball holds no prefix" >&2; exit 1; }
  echo "$key" | $run tee "$scratch/veltrano-win64-prefix/.veltrano-prefix" >/dev/null
  # The old prefix is moved aside rather than deleted first, so that the folder is never missing
  # for longer than between two renames.
  if [ -e "$win64_prefix" ]; then $run mv "$win64_prefix" "$scratch/old"; fi
  $run mv "$scratch/veltrano-win64-prefix" "$win64_prefix"
  $run rm -rf "$scratch"
}

# The prefix's second stage: LittleCMS, libexif, FreeType, OpenJPEG, Poppler's core, libde265,
# dav1d and libheif, which no prebuilt tarball holds. scripts/windows-prefix/build-stage.sh
# builds them from Debian's source packages on top of the prefix, and they are kept while both
# the stage's recipe and the prefix under it are unchanged.
make_windows_stage() {
  [ -n "$windows" ] || return 0
  stage=$(dirname "$0")/windows-prefix/build-stage.sh
  if "$stage" --check "$win64_prefix"; then
    echo "setup: using the Windows prefix's second stage in $win64_prefix ($(cat \
      "$win64_prefix/.veltrano-stage"))"
    return 0
  fi
  echo "setup: building the Windows prefix's second stage (LittleCMS, libexif, FreeType," \
    "OpenJPEG, Poppler, libde265, dav1d, libheif) into $win64_prefix from Debian's source" \
    "packages (about 3 minutes on a 2-core machine, up to 3 times that on a slower one)"
  $run "$stage" "$win64_prefix"
}

run=""
[ "$(id -u)" -eq 0 ] || run="sudo"
if [ -z "$missing" ]; then
  install_page_test_driver
  install_manifest_checker
  make_windows_prefix
  make_windows_stage
  exit 0
fi

if [ -n "$run" ] && ! command -v sudo >/dev/null 2>&1; then
  echo "setup: these packages are missing and neither root nor sudo is available:$missing" >&2
  exit 1
fi
echo "setup: installing$missing"
$run env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
install_page_test_driver
install_manifest_checker
make_windows_prefix
make_windows_stage
