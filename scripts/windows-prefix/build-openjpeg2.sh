#!/bin/bash
# OpenJPEG (JPEG 2000, Poppler's JPX decoder) for mingw-w64: usage
# build-openjpeg2.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# The library alone: no opj_compress and friends (which would bring their own TIFF and PNG
# copies), no static library.
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF \
  -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libopenjp2*.dll
