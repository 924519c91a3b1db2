#!/bin/bash
# LittleCMS 2 for mingw-w64: usage build-lcms2.sh SOURCE BUILD PREFIX
set -euxo pipefail
S=$1 B=$2 P=$3
rm -rf "$B"
# 2.14's Meson build makes only the library (with its version resource and lcms2.def's exports),
# none of the tools or test beds that its autotools build compiles through libtool. But the .def
# file names the DLL LCMS2.DLL, which the import library would then ask for, while Meson writes
# liblcms2-2.dll: without that line the linker takes the name of the file it writes.
sed -i '/^LIBRARY[[:space:]]/d' "$S/src/lcms2.def"
meson setup "$B" "$S" --cross-file "$(dirname "$0")/mingw64-cross.ini" \
  --prefix="$P" --libdir=lib -Ddebug=false -Doptimization=2 -Db_ndebug=true \
  --default-library=shared
ninja -C "$B" -j"${JOBS:-2}"
meson install -C "$B" --no-rebuild
x86_64-w64-mingw32-strip --strip-unneeded "$P"/bin/liblcms2-*.dll
