#!/bin/bash
# dav1d (AV1 decoder, libheif's AVIF plug-in) for mingw-w64, with its nasm SIMD code: usage
# build-dav1d.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# The library alone: no dav1d tool, examples, tests or manuals.
meson setup "$B" "$S" --cross-file "$(dirname "$0")/mingw64-cross.ini" \
  --prefix="$P" --libdir=lib -Ddebug=false -Doptimization=2 -Db_ndebug=true \
  --default-library=shared \
  -Denable_asm=true -Denable_tools=false -Denable_examples=false -Denable_tests=false \
  -Denable_docs=false
ninja -C "$B" -j"${JOBS:-2}"
meson install -C "$B" --no-rebuild
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/libdav1d*.dll
