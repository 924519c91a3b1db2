#!/bin/bash
# zlib for mingw-w64: usage build-zlib.sh SOURCE BUILD PREFIX (PREFIX holds mingw64-toolchain.cmake)
set -euxo pipefail
S=$1 B=$2 P=$3
# Debian's dfsg tarball drops win32/, but zlib's CMakeLists.txt compiles win32/zlib1.rc on MinGW.
install -D -m644 "$(dirname "$0")/zlib1.rc" "$S/win32/zlib1.rc"
rm -rf "$B"
cmake -S "$S" -B "$B" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$P/mingw64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=ON
# Only the libraries: 1.2.13 has no switch to skip example and minigzip.
ninja -C "$B" -j"${JOBS:-2}" zlib zlibstatic
cmake --install "$B"
# The prefix's DLLs of the picture libraries carry no symbol table (Qt's keep theirs).
x86_64-w64-mingw32-strip --strip-unneeded "$P/bin/libzlib1.dll"
