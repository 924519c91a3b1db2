#!/bin/bash
# Builds the Windows prefix's second stage, the document and picture libraries beyond Qt's
# picture formats, from Debian's own source packages with Debian's mingw-w64, and installs it on
# top of a prefix that build.sh built or setup.sh unpacked from the prebuilt tarball.
#   build-stage.sh PREFIX          build and install into PREFIX unless its stage is current
#                                  (an absolute path; as root)
#   build-stage.sh --key           print the stage's recipe key (the sha256 of its own files)
#   build-stage.sh --check PREFIX  exit 0 when PREFIX holds the current stage, 1 when it does not
# The stage is kept while it is unchanged: PREFIX/.veltrano-stage records the stage's key and
# the base prefix's own stamp (PREFIX/.veltrano-prefix, which stays as it was), so the stage is
# rebuilt when either changes. It is built in a copy of the prefix beside it, renamed into place
# only when all of it built, so a failed build leaves the prefix as it was. The sources and build
# trees live in VELTRANO_WIN64_WORK (default ~/.cache/veltrano/win64-build), as build.sh's do.
# JOBS sets the parallel jobs (default: the number of processors); run it under `nice` on a
# shared machine.
#
# What the stage holds, for the packaging to cite (upstream versions; the Debian source package
# in brackets; licences as the sources' debian/copyright and licence files give them, for the
# parts built here; all release builds, shared DLLs with import libraries):
#   LittleCMS 2.14 [lcms2]                 liblcms2-2.dll        MIT (its GPL-3 plug-ins are
#                                                                not built)
#   libexif 0.6.24 [libexif]               libexif-12.dll        LGPL-2.1-or-later
#   FreeType 2.12.1 [freetype]             libfreetype.dll       FTL or GPL-2.0-or-later, at
#                                                                one's choice (BDF, PCF drivers:
#                                                                X11-style permissive)
#   OpenJPEG 2.5.0 [openjpeg2]             libopenjp2.dll        BSD-2-Clause
#   Poppler 22.12.0, core and Splash       libpoppler-126.dll    GPL-2.0-only or GPL-3.0-only
#     [poppler]
#   libde265 1.0.11 [libde265]             libde265.dll          LGPL-3.0-or-later (on Windows
#                                                                with extra/win32cond.c, under
#                                                                the ACE/DOC permissive licence,
#                                                                whose notice must be shipped)
#   dav1d 1.0.0 [dav1d]                    libdav1d.dll          BSD-2-Clause (x86inc.asm: ISC)
#   libheif 1.15.1 [libheif]               libheif.dll           LGPL-3.0-or-later
#     (libde265 and dav1d decoders built in)
# Debian's security revisions of these add only fixes (their patches are in each source's
# debian/patches); the exact revisions built are printed as they are fetched.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)

# Source package, the folder `apt-get source` unpacks it into (the upstream version, as in
# build.sh), and the build script, in the order they build: Poppler needs LittleCMS, FreeType
# and OpenJPEG, libheif needs libde265 and dav1d.
sources="
  lcms2         lcms2-2.14                build-lcms2.sh
  libexif       libexif-0.6.24            build-libexif.sh
  freetype      freetype-2.12.1+dfsg      build-freetype.sh
  openjpeg2     openjpeg2-2.5.0           build-openjpeg2.sh
  poppler       poppler-22.12.0           build-poppler.sh
  libde265      libde265-1.0.11           build-libde265.sh
  dav1d         dav1d-1.0.0               build-dav1d.sh
  libheif       libheif-1.15.1            build-libheif.sh
"
# What the builds run beyond the base prefix's own needs: meson for LittleCMS and dav1d, nasm for
# dav1d's SIMD code, autotools for libexif (whose tarball has no configure script), Boost's
# headers for Poppler's Splash.
build_deps="dpkg-dev make perl xz-utils cmake ninja-build meson nasm pkg-config
  autoconf automake libtool autopoint libboost-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64"

# The stage's own files: this one, its build scripts and the Meson cross file. build.sh's files
# are not among them, and the stage's are not among build.sh's, so that each is rebuilt only for
# its own changes (the base holds Qt, an hour of building).
recipe_key() {
  local files
  # shellcheck disable=SC2046,SC2086
  files=$(printf '%s\n' build-stage.sh mingw64-cross.ini $(printf '%s\n' $sources | grep '\.sh$') |
    sort -u)
  # shellcheck disable=SC2086
  (cd "$here" && sha256sum -- $files) | sha256sum | cut -d' ' -f1
}
# The stamp a prefix carries once this stage is in it: empty when the prefix has no base stamp.
wanted_stamp() {
  local base
  base=$(cat "$1/.veltrano-prefix" 2>/dev/null) || return 0
  echo "stage $(recipe_key) on $base"
}
is_current() {
  local want
  want=$(wanted_stamp "$1")
  [ -n "$want" ] && [ "$(cat "$1/.veltrano-stage" 2>/dev/null || true)" = "$want" ]
}

case "${1:-}" in
  --key)
    recipe_key
    exit 0
    ;;
  --check)
    [ $# -eq 2 ] || { echo "usage: build-stage.sh --check PREFIX" >&2; exit 2; }
    is_current "${2%/}"
    exit
    ;;
esac
if [ $# -ne 1 ] || [ "${1#/}" = "$1" ] || [ "$1" = / ]; then
  echo "usage: build-stage.sh /absolute/prefix | build-stage.sh --key |" \
    "build-stage.sh --check /absolute/prefix" >&2
  exit 2
fi
prefix=${1%/}
if [ ! -f "$prefix/.veltrano-prefix" ]; then
  echo "build-stage.sh: $prefix holds no Windows prefix (no .veltrano-prefix): make it first" \
    "(scripts/setup.sh --windows, or build.sh)" >&2
  exit 1
fi
if is_current "$prefix"; then
  echo "build-stage.sh: the stage in $prefix is current ($(cat "$prefix/.veltrano-stage"))"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "build-stage.sh: needs root (apt-get and $prefix)" >&2; exit 1; }
parent=$(dirname "$prefix")
stamp=$(wanted_stamp "$prefix")
work=${VELTRANO_WIN64_WORK:-$HOME/.cache/veltrano/win64-build}
export JOBS=${JOBS:-$(nproc)}

step_start=$SECONDS
say() {
  echo "build-stage.sh: $* ($((SECONDS - step_start)) s since the start)"
}

# As in build.sh: the archive's deb-src twin in a file of its own, when the machine lists none.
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
    echo "build-stage.sh: no Debian archive in /etc/apt/sources.list or $d/debian.sources to" \
      "take source packages from" >&2
    exit 1
  fi
}

add_deb_src
DEBIAN_FRONTEND=noninteractive apt-get update -q
missing=""
for p in $build_deps; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

mkdir -p "$work/src"
cd "$work/src"
unpacked=""
# shellcheck disable=SC2086
set -- $sources
while [ $# -ge 3 ]; do
  pkg=$1 dir=$2
  shift 3
  rm -rf "$dir"
  # The newest revision of the recipe's upstream version first, then older ones: the mirror may
  # lack the newest security update's files (404) while it serves the main suite's.
  # Compared as text, not as a pattern: freetype's upstream version has a '+'.
  upstream=${dir#"$pkg"-}
  versions=$(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -uVr |
    while read -r v; do
      case ${v#*:} in "$upstream"-*) echo "$v" ;; esac
    done)
  fetched=""
  for v in $versions; do
    if apt-get source -q --only-source "$pkg=$v" && [ -d "$dir" ]; then
      fetched=$v
      break
    fi
    echo "build-stage.sh: could not fetch and unpack $pkg $v; trying an older revision" >&2
  done
  if [ -z "$fetched" ]; then
    echo "build-stage.sh: no source of $pkg with the recipe's version (${dir#"$pkg"-}) could be" \
      "fetched (the archive has: $(apt-cache showsrc --only-source "$pkg" |
        sed -n 's/^Version: //p' | sort -uV | tr '\n' ' '))" >&2
    exit 1
  fi
  say "$pkg $fetched unpacked"
  unpacked="$unpacked $dir"
done
say "sources fetched into $work/src"

# The copy sits beside the prefix, on the same file system (so the final rename is atomic), and
# is made to name itself rather than the prefix while the stage builds in it, as build.sh's
# scratch folder does: the libraries find each other and the base through its pkg-config and
# CMake files.
scratch=$(mktemp -d "$parent/.$(basename "$prefix").stage.XXXXXX")
old=""
cleanup() {
  rm -rf "$scratch"
  [ -n "$old" ] || return 0
  [ -e "$prefix" ] || mv "$old/$(basename "$prefix")" "$prefix"
  rm -rf "$old"
}
trap cleanup EXIT
chmod 755 "$scratch"
cp -a "$prefix/." "$scratch/"
# An older stage goes first, so that what it had and this one has not does not stay behind.
if [ -f "$scratch/.veltrano-stage-files" ]; then
  (cd "$scratch" && { grep -v '/$' .veltrano-stage-files || true; } | xargs -d '\n' -r rm -f --)
  (cd "$scratch" && { grep '/$' .veltrano-stage-files || true; } | sort -r |
    xargs -d '\n' -r rmdir --ignore-fail-on-non-empty --)
fi
rm -f "$scratch/.veltrano-stage" "$scratch/.veltrano-stage-files"
rename_in_text() {
  # shellcheck disable=SC2016
  { grep -rlIZF -- "$1" "$scratch" || true; } | FROM=$1 TO=$2 xargs -0r \
    perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g'
}
rename_in_text "$prefix" "$scratch"
# The base's files and folders as they are, to tell the stage's from them afterwards.
(cd "$scratch" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | sort) \
  >"$work/base-entries"
(cd "$scratch" && find . -type f -print0 | sort -z | xargs -0r sha256sum) >"$work/base-sums"

# Only the prefix's own pkg-config files: the machine's would bring Linux headers (NSS, glib)
# into the cross builds.
export PKG_CONFIG_LIBDIR="$scratch/lib/pkgconfig:$scratch/share/pkgconfig" PKG_CONFIG_PATH=""
rm -rf "$work/stage-build"
mkdir -p "$work/stage-build"
# shellcheck disable=SC2086
set -- $sources
while [ $# -ge 3 ]; do
  pkg=$1 dir=$2 script=$3
  shift 3
  "$here/$script" "$work/src/$dir" "$work/stage-build/$pkg" "$scratch"
  say "$pkg built and installed"
done

# The stage adds to the base and changes none of it, so that it can be taken out again.
if ! (cd "$scratch" && sha256sum --quiet -c "$work/base-sums") >&2; then
  echo "build-stage.sh: the stage changed these files of the base prefix" >&2
  exit 1
fi
(cd "$scratch" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | sort) |
  comm -13 "$work/base-entries" - >"$work/stage-entries"
rename_in_text "$scratch" "$prefix"
if grep -rlaF -- "$scratch" "$scratch" >&2; then
  echo "build-stage.sh: these files name the copy $scratch and cannot be moved" >&2
  exit 1
fi
install -m644 "$work/stage-entries" "$scratch/.veltrano-stage-files"
echo "$stamp" >"$scratch/.veltrano-stage"

old=$(mktemp -d "$parent/.$(basename "$prefix").old.XXXXXX")
mv "$prefix" "$old/"
mv "$scratch" "$prefix"
rm -rf "$work/stage-build" "$work/base-entries" "$work/base-sums" "$work/stage-entries"
for d in $unpacked; do
  rm -rf "${work:?}/src/$d"
done
say "the stage is in $prefix ($stamp)"
