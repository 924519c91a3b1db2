#!/bin/bash
# libdeflate for mingw-w64: usage build-libdeflate.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
cp -a "$S" "$B"
cd "$B"
# 1.14 has only a Makefile (CMake arrived in 1.15); its own CFLAGS are -O2 -fomit-frame-pointer.
# Only the DLL and its GNU import library (written as libdeflate.lib), not gzip.exe or the tests.
make -j"${JOBS:-2}" V=1 CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflate.dll
# Its 'make install' would put the DLL in lib/, omit the import library and install gzip.exe, so
# this installs by hand in the other libraries' layout.
install -d "$P/bin" "$P/lib/pkgconfig" "$P/include"
install -m755 libdeflate.dll "$P/bin/"
install -m644 libdeflate.lib "$P/lib/libdeflate.dll.a"
install -m644 libdeflate.h "$P/include/"
sed -e "s|@PREFIX@|$P|" -e "s|@LIBDIR@|$P/lib|" -e "s|@INCDIR@|$P/include|" -e "s|@VERSION@|1.14|" \
  libdeflate.pc.in >"$P/lib/pkgconfig/libdeflate.pc"
x86_64-w64-mingw32-strip --strip-unneeded "$P/bin/libdeflate.dll"
