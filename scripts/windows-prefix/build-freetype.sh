#!/bin/bash
# FreeType for mingw-w64 (Poppler's font rasterizer): usage build-freetype.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# zlib from the prefix for gzip-compressed fonts; none of the optional bzip2, Brotli (WOFF2),
# HarfBuzz or PNG (colour bitmap glyphs) support, which Poppler does not need and which would each
# bring another library into the prefix.
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=ON \
  -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
  -DFT_DISABLE_BROTLI=ON
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libfreetype*.dll
