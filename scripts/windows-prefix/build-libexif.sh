#!/bin/bash
# libexif for mingw-w64: usage build-libexif.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# Debian's tarball is upstream's git tag, without a configure script: Debian runs autoreconf too.
cp -a "$S" "$B"
cd "$B"
autoreconf -fi
./configure --host=x86_64-w64-mingw32 --prefix="$P" \
  CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-gcc-ar-posix \
  RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix CFLAGS="-O2" \
  --enable-shared --disable-static --disable-nls --disable-docs --disable-rpath \
  --disable-dependency-tracking
# The library and its pkg-config file alone: not the tests, examples, translations or manuals.
make -j"${JOBS:-2}" -C libexif
make -C libexif install
make install-pkgconfigDATA
# libtool's archive would name the build's paths; no other library here installs one.
rm -f "$P/lib/libexif.la"
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libexif-*.dll
