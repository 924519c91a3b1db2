#!/usr/bin/env python3
"""Writes the HEIF/AVIF fixtures beside this file with heif-enc (Debian's libheif-examples 1.15)
and, where heif-enc cannot say what is wanted (irot/imir, nclx), libheif 1.15 itself through
ctypes.

Every fixture shows the same 64 x 48 picture as it should look once decoded: four quadrants,
red top left, green top right, blue bottom left, white bottom right. README.md says what each
file adds. The PNG inputs are written here with the standard library alone."""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import zlib

W, H = 64, 48
QUADRANTS = [[(255, 0, 0), (0, 255, 0)], [(0, 0, 255), (255, 255, 255)]]


def colour(x, y, w=W, h=H):
    return QUADRANTS[0 if y < h // 2 else 1][0 if x < w // 2 else 1]


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(rows, colour_type, depth, extra=b""):
    """rows: bytes per row, already packed for the colour type and depth."""
    ihdr = struct.pack(">IIBBBBB", len(rows[0]) // ({2: 3, 6: 4}[colour_type] * depth // 8),
                       len(rows), depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rgb_rows(pixel, w=W, h=H):
    return [b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h)]


def exif_orientation(value):
    """A JPEG APP1 segment holding a little-endian TIFF with one IFD entry: Orientation."""
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, value, 0) + struct.pack("<I", 0)
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


class EncodingOptions(ctypes.Structure):
    # libheif 1.15's struct heif_encoding_options, version 5.
    _fields_ = [("version", ctypes.c_uint8), ("save_alpha_channel", ctypes.c_uint8),
                ("macOS_compatibility_workaround", ctypes.c_uint8),
                ("save_two_colr_boxes_when_ICC_and_nclx_available", ctypes.c_uint8),
                ("output_nclx_profile", ctypes.c_void_p),
                ("macOS_compatibility_workaround_no_nclx_profile", ctypes.c_uint8),
                ("image_orientation", ctypes.c_int)]


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("subcode", ctypes.c_int), ("message", ctypes.c_char_p)]


def encode_with_libheif(target, w, h, stored, compression=1, orientation=1, nclx=None):
    """An 8-bit file of the stored pixels (compression 1 HEVC, 4 AV1): with irot/imir and an EXIF
    block for an EXIF orientation, or with an nclx box of (primaries, transfer, matrix)."""
    lib = ctypes.CDLL("libheif.so.1")
    for name in ("heif_image_create", "heif_image_add_plane", "heif_context_encode_image",
                 "heif_context_get_encoder_for_format", "heif_encoder_set_lossy_quality",
                 "heif_context_add_exif_metadata", "heif_context_write_to_file",
                 "heif_nclx_color_profile_set_color_primaries",
                 "heif_nclx_color_profile_set_transfer_characteristics",
                 "heif_nclx_color_profile_set_matrix_coefficients",
                 "heif_image_set_nclx_color_profile"):
        getattr(lib, name).restype = Error
    lib.heif_image_get_plane.restype = ctypes.POINTER(ctypes.c_uint8)
    lib.heif_context_alloc.restype = ctypes.c_void_p
    lib.heif_encoding_options_alloc.restype = ctypes.POINTER(EncodingOptions)
    lib.heif_nclx_color_profile_alloc.restype = ctypes.c_void_p

    def check(error):
        if error.code:
            raise RuntimeError(error.message.decode())

    image, ctx = ctypes.c_void_p(), ctypes.c_void_p(lib.heif_context_alloc())
    check(lib.heif_image_create(w, h, 1, 10, ctypes.byref(image)))  # RGB, interleaved RGB
    check(lib.heif_image_add_plane(image, 10, w, h, 8))
    stride = ctypes.c_int()
    plane = lib.heif_image_get_plane(image, 10, ctypes.byref(stride))
    for y, row in enumerate(rgb_rows(stored, w, h)):
        ctypes.memmove(ctypes.addressof(plane.contents) + y * stride.value, row, len(row))
    encoder = ctypes.c_void_p()
    check(lib.heif_context_get_encoder_for_format(ctx, compression, ctypes.byref(encoder)))
    check(lib.heif_encoder_set_lossy_quality(encoder, 90))
    options = lib.heif_encoding_options_alloc()
    options.contents.image_orientation = orientation
    if nclx:
        profile = ctypes.c_void_p(lib.heif_nclx_color_profile_alloc())
        check(lib.heif_nclx_color_profile_set_color_primaries(profile, nclx[0]))
        check(lib.heif_nclx_color_profile_set_transfer_characteristics(profile, nclx[1]))
        check(lib.heif_nclx_color_profile_set_matrix_coefficients(profile, nclx[2]))
        check(lib.heif_image_set_nclx_color_profile(image, profile))  # libheif writes the image's
    handle = ctypes.c_void_p()
    check(lib.heif_context_encode_image(ctx, image, encoder, options, ctypes.byref(handle)))
    if orientation != 1:
        exif = exif_orientation(orientation)[10:]  # the TIFF structure, after "Exif\0\0"
        check(lib.heif_context_add_exif_metadata(ctx, handle, exif, len(exif)))
    check(lib.heif_context_write_to_file(ctx, target.encode()))


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def main():
    out = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        write_all(out, lambda name: os.path.join(work, name))


def write_all(out, path):
    """Writes the fixtures into out, their inputs where path(name) says."""
    with open(path("quadrants.png"), "wb") as f:
        f.write(png(rgb_rows(colour), 2, 8))
    run("heif-enc", "-q", "90", "-o", os.path.join(out, "quadrants.heic"), path("quadrants.png"))
    run("heif-enc", "-q", "90", "-o", os.path.join(out, "quadrants.avif"), path("quadrants.png"))
    # Colours described by nclx as BT.2020 primaries and the PQ (HDR) transfer (heif-enc 1.15
    # takes its nclx options but writes "unspecified" for 8-bit input).
    encode_with_libheif(os.path.join(out, "pq.avif"), W, H, colour, compression=4,
                        nclx=(9, 16, 9))

    # Alpha: the top half opaque, the bottom half fully transparent.
    def rgba(x, y):
        return colour(x, y) + ((255,) if y < H // 2 else (0,))
    with open(path("alpha.png"), "wb") as f:
        f.write(png(rgb_rows(rgba), 6, 8))
    run("heif-enc", "-q", "90", "-o", os.path.join(out, "alpha.avif"), path("alpha.png"))

    # Stored turned a quarter left, irot to turn it back, and an EXIF block whose orientation
    # (6, turn right) says the same: a reader that applied both would turn it twice. Stored
    # mirrored left to right: imir, with EXIF orientation 2. heif-enc 1.15 takes a JPEG's EXIF
    # block but writes no irot/imir for its orientation, so these go through libheif itself.
    encode_with_libheif(os.path.join(out, "rotated.heic"), H, W, lambda x, y: colour(W - 1 - y, x),
                        orientation=6)
    encode_with_libheif(os.path.join(out, "mirrored.heic"), W, H, lambda x, y: colour(W - 1 - x, y),
                        orientation=2)

    # 10 bits a channel, losslessly (RGB 4:4:4, no YCbCr matrix), from a 16-bit PNG; heif-enc
    # keeps a sample's top 10 bits. The bottom right quadrant is a grey of code 513, which no
    # 8-bit value scaled up gives.
    def deep(x, y):
        c = colour(x, y)
        if c == (255, 255, 255):
            return (513 << 6,) * 3
        return tuple(v * 257 for v in c)
    rows = [b"".join(struct.pack(">HHH", *deep(x, y)) for x in range(W)) for y in range(H)]
    with open(path("deep.png"), "wb") as f:
        f.write(png(rows, 2, 16))
    run("heif-enc", "-L", "-b", "10", "-p", "chroma=444", "--matrix_coefficients=0", "-o",
        os.path.join(out, "deep.heic"), path("deep.png"))

    # An ICC profile, from the PNG's iCCP chunk, written as the file's 'prof' colour box.
    with open(os.path.join(out, "display-p3.icc"), "rb") as f:
        icc = f.read()
    iccp = chunk(b"iCCP", b"Display P3\x00\x00" + zlib.compress(icc, 9))
    with open(path("icc.png"), "wb") as f:
        f.write(png(rgb_rows(colour), 2, 8, iccp))
    run("heif-enc", "-q", "90", "-o", os.path.join(out, "icc.heic"), path("icc.png"))


if __name__ == "__main__":
    sys.exit(main())
