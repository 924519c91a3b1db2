# Writes the package's machine-readable copyright file from LICENSE, so that the licence text
# has one source. Run as: cmake -DIN=LICENSE -DOUT=copyright -DNAME=Veltrano -DSOURCE=url
#                               -P copyright.cmake
foreach(var IN ITEMS IN OUT NAME SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "copyright.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${IN}" licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "${IN}: no \"Copyright (c) YEAR HOLDER\" line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${IN}: not the MIT licence text")
endif()
string(SUBSTRING "${licence}" ${start} -1 terms)
string(STRIP "${terms}" terms)
# In this format a licence text is a field's continuation: every line indented by one space,
# an empty line written as " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")

# "Expat" is this format's name for the MIT licence (its "MIT" is ambiguous there).
file(WRITE "${OUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}
Source: ${SOURCE}
Comment: The programs link Poppler (GPL-2 or GPL-3), so veltrano and veltrano-render as
 shipped are distributed under the GNU General Public License version 3, found in
 /usr/share/common-licenses/GPL-3. Veltrano's own sources remain under the Expat licence
 below. The other libraries they link (Qt, LittleCMS, libexif, libheif, libpng,
 libjpeg-turbo, libwebp, libdeflate, zlib, OpenEXR and Imath, both BSD-3-Clause) come in
 Debian packages of their own, each with its copyright file. stb_image's Radiance HDR reader
 (public domain or MIT, Debian's libstb-dev) is compiled into the programs.

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
