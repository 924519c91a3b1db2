#!/bin/bash
# Builds the Windows x86-64 prefix (Qt and the picture libraries for Debian's mingw-w64) from
# Debian's own source packages, the same recipe the prebuilt veltrano-win64-prefix.tar.zst was
# made with.
#   build.sh PREFIX   fetch, build and install into PREFIX (an absolute path; as root)
#   build.sh --key    print the recipe key (the sha256 of the base recipe's own files)
# The prefix's text files (pkg-config, CMake, qmake files) name PREFIX, so it is built for that
# path: into a scratch folder beside it, whose name is then replaced by PREFIX in those files, and
# renamed into place only when all of it built. The sources and build trees live in
# VELTRANO_WIN64_WORK (default ~/.cache/veltrano/win64-build), outside any clone. JOBS sets the
# parallel jobs (default: the number of processors); run it under `nice` on a shared machine.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)

# Source package, the folder `apt-get source` unpacks it into (which holds the upstream version
# the recipe was written for: a Debian revision with the same upstream version, such as a security
# update, is taken; another upstream version stops the build), and the build script. Qt comes
# first: it bundles its own zlib, libpng and libjpeg, but its configure step still writes any it
# finds in the prefix into its qmake files.
sources="
  qt6-base      qt6-base-6.4.2+dfsg       build-qt6-base.sh
  zlib          zlib-1.2.13.dfsg          build-zlib.sh
  libpng1.6     libpng1.6-1.6.39          build-libpng.sh
  libjpeg-turbo libjpeg-turbo-2.1.5       build-libjpeg-turbo.sh
  libdeflate    libdeflate-1.14           build-libdeflate.sh
  libwebp       libwebp-1.2.4             build-libwebp.sh
"
# What the builds run beyond the packages setup.sh --windows installs anyway.
build_deps="dpkg-dev make nasm perl xz-utils cmake ninja-build g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools"

# The base recipe's own files: this one, its build scripts, the CMake toolchain file and zlib's
# resource script. build-stage.sh's files are not among them, so that changing the stage leaves
# the base (and its hour of Qt) in place.
recipe_key() {
  local files
  # shellcheck disable=SC2046,SC2086
  files=$(printf '%s\n' build.sh mingw64-toolchain.cmake zlib1.rc \
    $(printf '%s\n' $sources | grep '\.sh$') | sort -u)
  # shellcheck disable=SC2086
  (cd "$here" && sha256sum -- $files) | sha256sum | cut -d' ' -f1
}
if [ "${1:-}" = --key ]; then
  recipe_key
  exit 0
fi
if [ $# -ne 1 ] || [ "${1#/}" = "$1" ] || [ "$1" = / ]; then
  echo "usage: build.sh /absolute/prefix | build.sh --key" >&2
  exit 2
fi
prefix=${1%/}
[ "$(id -u)" -eq 0 ] || { echo "build.sh: needs root (apt-get and $prefix)" >&2; exit 1; }
parent=$(dirname "$prefix")
[ -d "$parent" ] || { echo "build.sh: $parent: no such folder" >&2; exit 1; }
key=$(recipe_key)
work=${VELTRANO_WIN64_WORK:-$HOME/.cache/veltrano/win64-build}
export JOBS=${JOBS:-$(nproc)}

step_start=$SECONDS
say() {
  echo "build.sh: $* ($((SECONDS - step_start)) s since the start)"
}

# apt-get source needs the archive's source indexes. Debian 12 lists its archive in
# debian.sources (deb822) and older systems in sources.list; the same archive's deb-src entries
# go into a file of their own rather than into the machine's.
add_deb_src() {
  local d=/etc/apt/sources.list.d
  if grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list \
    "$d/debian.sources" "$d/veltrano-deb-src.sources" "$d/veltrano-deb-src.list"; then
    return 0
  fi
  if [ -f "$d/debian.sources" ]; then
    sed -E 's/^Types:.*/Types: deb-src/' "$d/debian.sources" >"$d/veltrano-deb-src.sources.tmp"
    mv "$d/veltrano-deb-src.sources.tmp" "$d/veltrano-deb-src.sources"
    say "added $d/veltrano-deb-src.sources (the deb-src twin of $d/debian.sources)"
  elif grep -qsE '^deb[[:space:]]' /etc/apt/sources.list; then
    sed -nE 's/^deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list >"$d/veltrano-deb-src.list.tmp"
    mv "$d/veltrano-deb-src.list.tmp" "$d/veltrano-deb-src.list"
    say "added $d/veltrano-deb-src.list (the deb-src twin of /etc/apt/sources.list)"
  else
    echo "build.sh: no Debian archive in /etc/apt/sources.list or $d/debian.sources to take" \
      "source packages from" >&2
    exit 1
  fi
}

add_deb_src
DEBIAN_FRONTEND=noninteractive apt-get update -q
# Only what is missing: naming an installed package to apt-get would upgrade it.
missing=""
for p in $build_deps; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# Qt's cross build runs the machine's moc, rcc and uic, which must be of the same version.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
case $host_qt in
  6.4.2+*) ;;
  *) echo "build.sh: the machine's Qt is $host_qt; this recipe is for Qt 6.4.2" >&2; exit 1 ;;
esac

mkdir -p "$work/src"
cd "$work/src"
unpacked=""
# shellcheck disable=SC2086
set -- $sources
while [ $# -ge 3 ]; do
  pkg=$1 dir=$2
  shift 3
  # Unpacked afresh each time: zlib's build renames a file of its source tree, and a left-over
  # tree may hold anything. Downloaded files already here are reused when their checksums match.
  rm -rf "$dir"
  if [ "$pkg" = qt6-base ]; then
    versions=$host_qt
  else
    # The newest revision of the recipe's upstream version first; an older one of the same
    # upstream version when the newer one cannot be fetched (a security update whose pool the
    # machine's mirror does not serve).
    versions=$(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -uVr |
      grep -E "^([0-9]+:)?${dir#"$pkg"-}-" || true)
  fi
  fetched=""
  for v in $versions; do
    if apt-get source -q --only-source "$pkg=$v" && [ -d "$dir" ]; then
      fetched=$v
      break
    fi
    echo "build.sh: could not fetch and unpack $pkg $v; trying an older revision" >&2
  done
  if [ -z "$fetched" ]; then
    echo "build.sh: no source of $pkg with the recipe's version (${dir#"$pkg"-}) could be" \
      "fetched (the archive has: $(apt-cache showsrc --only-source "$pkg" |
        sed -n 's/^Version: //p' | sort -uV | tr '\n' ' '))" >&2
    exit 1
  fi
  say "$pkg $fetched unpacked"
  unpacked="$unpacked $dir"
done
say "sources fetched into $work/src"

# The scratch folder sits beside the prefix, at the same depth (Qt writes some paths relative to
# the prefix), on the same file system (so the final rename is atomic).
scratch=$(mktemp -d "$parent/.$(basename "$prefix").XXXXXX")
old=""
cleanup() {
  rm -rf "$scratch"
  [ -n "$old" ] || return 0
  # The old prefix goes back if the new one did not take its place.
  [ -e "$prefix" ] || mv "$old/$(basename "$prefix")" "$prefix"
  rm -rf "$old"
}
trap cleanup EXIT
chmod 755 "$scratch"
install -m644 "$here/mingw64-toolchain.cmake" "$scratch/"

rm -rf "$work/build"
mkdir -p "$work/build"
# shellcheck disable=SC2086
set -- $sources
while [ $# -ge 3 ]; do
  pkg=$1 dir=$2 script=$3
  shift 3
  "$here/$script" "$work/src/$dir" "$work/build/$pkg" "$scratch"
  say "$pkg built and installed"
done

# Only text files may name the scratch folder: a binary naming it could not be fixed in place.
# shellcheck disable=SC2016
{ grep -rlIZF -- "$scratch" "$scratch" || true; } | FROM=$scratch TO=$prefix xargs -0r \
  perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g'
if grep -rlaF -- "$scratch" "$scratch" >&2; then
  echo "build.sh: these files name the scratch folder $scratch and cannot be moved" >&2
  exit 1
fi
echo "source $key" >"$scratch/.veltrano-prefix"

if [ -e "$prefix" ]; then
  old=$(mktemp -d "$parent/.$(basename "$prefix").old.XXXXXX")
  mv "$prefix" "$old/"
fi
mv "$scratch" "$prefix"
rm -rf "$work/build"
for d in $unpacked; do
  rm -rf "${work:?}/src/$d"
done
say "the Windows prefix is in $prefix (source $key)"
