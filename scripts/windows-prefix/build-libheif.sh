#!/bin/bash
# libheif for mingw-w64, decoding HEIC through libde265 and AVIF through dav1d, both built into
# the DLL: usage build-libheif.sh SOURCE BUILD PREFIX (after libde265 and dav1d are in PREFIX)
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# Decoders only, linked in rather than loaded as plug-ins from a folder at run time; no encoders
# (x265, aom, SVT-AV1, rav1e) or examples (heif-convert and the rest); 1.15 builds no tests here.
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=ON \
  -DENABLE_PLUGIN_LOADING=OFF \
  -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
  -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF \
  -DWITH_RAV1E=OFF -DWITH_EXAMPLES=OFF
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
# A GNOME thumbnailer entry, which means nothing on Windows.
rm -r "$P/share/thumbnailers"
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libheif*.dll
