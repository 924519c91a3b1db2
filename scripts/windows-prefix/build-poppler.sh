#!/bin/bash
# Poppler's core and its Splash rasterizer for mingw-w64, as pdftoppm uses them, with LittleCMS,
# FreeType and OpenJPEG: usage build-poppler.sh SOURCE BUILD PREFIX (after lcms2, freetype and
# openjpeg2 are in PREFIX)
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# Splash's scanner uses Boost's small_vector, which is header-only: Debian's headers, reached by
# their own folder, since all of /usr/include would shadow mingw-w64's C library.
mkdir -p "$B/boost"
ln -s /usr/include/boost "$B/boost/boost"
# No front end but the core: poppler-cpp needs iconv, which mingw-w64 lacks; no glib, Qt, cairo,
# NSS, curl or TIFF. Fonts that a PDF does not embed come from the Windows font folder
# (FONT_CONFIGURATION win32, the default there), not fontconfig. The core headers
# (ENABLE_UNSTABLE_API_ABI_HEADERS) are installed as Debian's libpoppler-dev has them.
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=ON \
  -DENABLE_UNSTABLE_API_ABI_HEADERS=ON \
  -DENABLE_UTILS=OFF -DENABLE_CPP=OFF -DENABLE_GLIB=OFF -DENABLE_GOBJECT_INTROSPECTION=OFF \
  -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_LIBCURL=OFF -DENABLE_LIBOPENJPEG=openjpeg2 \
  -DENABLE_CMS=lcms2 -DENABLE_DCTDECODER=libjpeg -DENABLE_ZLIB=ON \
  -DWITH_NSS3=OFF -DWITH_TIFF=OFF -DWITH_Cairo=OFF -DWITH_GLIB=OFF -DWITH_GTK=OFF \
  -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF \
  -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF \
  -DENABLE_BOOST=ON -DBoost_INCLUDE_DIR="$B/boost"
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libpoppler*.dll
