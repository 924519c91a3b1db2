#!/bin/bash
# libjpeg-turbo (libjpeg 6.2 API, SIMD with nasm) for mingw-w64: usage
# build-libjpeg-turbo.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# libjpeg-turbo rewrites -O2 to -O3 inside CMAKE_C_FLAGS_RELEASE, so -O2 goes in CMAKE_C_FLAGS.
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-O2" -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" \
  -DENABLE_SHARED=ON -DENABLE_STATIC=OFF \
  -DWITH_JPEG7=OFF -DWITH_JPEG8=OFF \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
# 2.1.5 has no switch to leave out its command-line tools, which the prefix has no use for.
for t in cjpeg djpeg jpegtran rdjpgcom wrjpgcom; do
  rm -f "$P/bin/$t.exe" "$P/share/man/man1/$t.1"
done
rmdir --ignore-fail-on-non-empty "$P/share/man/man1"
x86_64-w64-mingw32-strip --strip-unneeded "$P/bin/libjpeg-62.dll"
