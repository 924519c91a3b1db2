#!/bin/bash
# Qt 6 base for mingw-w64, with the machine's own Qt of the same version as host tools (moc, rcc,
# uic): usage build-qt6-base.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$B"
# Desktop OpenGL; zlib, libpng, libjpeg, freetype, harfbuzz and pcre2 bundled so that Qt needs
# nothing else from the prefix; no module the program does not use.
cmake -G Ninja -S "$S" -B "$B" \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake" \
  -DCMAKE_INSTALL_PREFIX="$P" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
  -DINPUT_opengl=desktop \
  -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
  -DFEATURE_system_doubleconversion=OFF
ninja -C "$B" -j"${JOBS:-2}"
ninja -C "$B" install
