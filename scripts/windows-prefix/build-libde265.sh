#!/bin/bash
# libde265 (H.265 decoder, libheif's HEIC plug-in) for mingw-w64: usage
# build-libde265.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# The decoder library alone: no dec265 player (SDL), no encoder. The CMake build leaves
# libde265.pc's Version empty (the autotools build fills in VERSION), which would fail any version
# check through pkg-config.
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=ON \
  -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF -DVERSION=1.0.11
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libde265*.dll
