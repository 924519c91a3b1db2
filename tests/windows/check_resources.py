#!/usr/bin/env python3
"""Checks what Windows shows of one of our executables: the version block (Explorer's Details
tab), the manifest (elevation, DPI handling, visual styles, the Windows versions it was tested
on) and the icon group (every size and colour depth a desktop or Explorer view asks for, each
image matching what the group says of it).

    check_resources.py EXE --version 1.1.0.0 --company QUINTOR --product Veltrano
                       --description TEXT --original-filename NAME

Prints every fault it finds and exits 1 if there was one.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24

# The icon group's images: (pixels a side, bits a pixel). Large sizes at full colour for the
# desktop and Explorer at any DPI; 8 and 4 bits for remote sessions and old themes.
ICON_IMAGES = sorted([(16, 32), (20, 32), (24, 32), (32, 32), (40, 32), (48, 32), (64, 32),
                      (16, 8), (32, 8), (48, 8), (16, 4), (32, 4)])

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

faults = []


def expect(ok, message):
    if not ok:
        faults.append(message)
    return ok


def resources(pe, type_id):
    """{name or id: [bytes of each language's entry]} for one resource type."""
    out = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != type_id:
            continue
        for entry in t.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            out[key] = [pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                        for lang in entry.directory.entries]
    return out


def version_words(version):
    parts = [int(p) for p in version.split(".")]
    parts += [0] * (4 - len(parts))
    return (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])


def check_version_block(pe, args):
    if not expect(hasattr(pe, "VS_FIXEDFILEINFO"), "no version block (VS_VERSION_INFO)"):
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    want = version_words(args.version)
    expect((fixed.FileVersionMS, fixed.FileVersionLS) == want,
           f"fixed file version is {fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
           f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}, not {args.version}")
    expect((fixed.ProductVersionMS, fixed.ProductVersionLS) == want,
           f"fixed product version is {fixed.ProductVersionMS >> 16}."
           f"{fixed.ProductVersionMS & 0xFFFF}.{fixed.ProductVersionLS >> 16}."
           f"{fixed.ProductVersionLS & 0xFFFF}, not {args.version}")
    strings = {}
    for info in pe.FileInfo[0] if pe.FileInfo else []:
        for table in getattr(info, "StringTable", []):
            for k, v in table.entries.items():
                strings[k.decode("utf-8")] = v.decode("utf-8")
    wanted = {
        "CompanyName": args.company,
        "FileDescription": args.description,
        "InternalName": args.product,
        "ProductName": args.product,
        "FileVersion": args.version,
        "ProductVersion": args.version,
        "OriginalFilename": args.original_filename,
    }
    for key, value in wanted.items():
        expect(strings.get(key) == value,
               f"version string {key} is {strings.get(key)!r}, not {value!r}")


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    # ID 1 is the one the loader applies to a process.
    if not expect(1 in manifests and len(manifests[1]) == 1,
                  "no single manifest with ID 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID)"):
        return
    try:
        root = ET.fromstring(manifests[1][0])
    except ET.ParseError as e:
        expect(False, f"the manifest is not well-formed XML: {e}")
        return
    expect(root.tag == ASM_V1 + "assembly", f"the manifest's root is {root.tag}")

    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    expect([(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")],
           f"requestedExecutionLevel is {[e.attrib for e in levels]}, not asInvoker without "
           "uiAccess")

    settings = f"{ASM_V3}application/{ASM_V3}windowsSettings/"
    awareness = [e.text for e in root.findall(settings + WS2016 + "dpiAwareness")]
    expect(awareness == ["PerMonitorV2"], f"dpiAwareness is {awareness}, not PerMonitorV2")
    aware = [e.text for e in root.findall(settings + WS2005 + "dpiAware")]
    expect(aware == ["true/pm"], f"dpiAware is {aware}, not true/pm")

    deps = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
    controls = [d for d in deps if d.get("name") == "Microsoft.Windows.Common-Controls"]
    expect(len(controls) == 1 and controls[0].get("version") == "6.0.0.0" and
           controls[0].get("publicKeyToken") == "6595b64144ccf1df" and
           controls[0].get("type") == "win32",
           f"no dependency on Common-Controls 6.0.0.0: {[d.attrib for d in deps]}")

    ids = [e.get("Id", "").lower() for e in
           root.findall(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS")]
    expect(sorted(ids) == sorted(SUPPORTED_OS),
           "supportedOS is " + ", ".join(SUPPORTED_OS.get(i, i) for i in ids) + "; wanted " +
           ", ".join(SUPPORTED_OS.values()))


def image_format(payload):
    """(width, height, bits a pixel, bytes it should have) of an icon image, or a fault."""
    if payload[:8] == b"\x89PNG\r\n\x1a\n":
        if payload[12:16] != b"IHDR":
            return "a PNG without IHDR"
        width, height, depth, colour = struct.unpack(">IIBB", payload[16:26])
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
        if channels is None:
            return f"a PNG of unknown colour type {colour}"
        return width, height, depth * channels, len(payload)
    if len(payload) < 40:
        return f"{len(payload)} bytes, too short for a BITMAPINFOHEADER"
    size, width, height, planes, bits, compression, _, _, _, used, _ = struct.unpack(
        "<IiiHHIIiiII", payload[:40])
    if size != 40 or planes != 1 or compression != 0:
        return f"a bitmap header of size {size}, {planes} planes, compression {compression}"
    if height != 2 * width:
        return f"a bitmap of height {height} for width {width} (colour rows and mask: 2x)"
    palette = (used or 1 << bits) if bits <= 8 else 0
    colour_rows = ((width * bits + 31) // 32) * 4 * width
    mask_rows = ((width + 31) // 32) * 4 * width
    return width, width, bits, 40 + 4 * palette + colour_rows + mask_rows


def check_icons(pe):
    groups = resources(pe, RT_GROUP_ICON)
    expect(list(groups) == ["MAINICON"],
           f"icon groups are {list(groups)}; wanted one named MAINICON (what Qt and the shell "
           "take as the program's icon)")
    if "MAINICON" not in groups:
        return
    group = groups["MAINICON"][0]
    reserved, kind, count = struct.unpack("<HHH", group[:6])
    expect(reserved == 0 and kind == 1, f"group header {reserved}, {kind} is not an icon's")
    if not expect(len(group) == 6 + 14 * count, f"group of {len(group)} bytes for {count} images"):
        return
    icons = resources(pe, RT_ICON)
    seen = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, icon_id = struct.unpack(
            "<BBBBHHIH", group[6 + 14 * i:20 + 14 * i])
        side = w or 256
        name = f"image {i + 1} ({side} px, {bits} bits, RT_ICON {icon_id})"
        seen.append((side, bits))
        expect(w == h and res == 0 and planes == 1, f"{name}: entry {w}x{h}, reserved {res}, "
               f"{planes} planes")
        expect(colours == (1 << bits if bits < 8 else 0),
               f"{name}: colour count {colours} for {bits} bits")
        if not expect(icon_id in icons, f"{name}: no such RT_ICON"):
            continue
        payload = icons[icon_id][0]
        expect(len(payload) == size, f"{name}: the group says {size} bytes, RT_ICON has "
               f"{len(payload)}")
        form = image_format(payload)
        if not expect(not isinstance(form, str), f"{name}: {form}"):
            continue
        width, height, payload_bits, length = form
        expect((width, height, payload_bits) == (side, side, bits),
               f"{name}: the image itself is {width}x{height} at {payload_bits} bits")
        expect(length == len(payload), f"{name}: {len(payload)} bytes where its header asks "
               f"for {length}")
    expect(sorted(seen) == ICON_IMAGES,
           f"MAINICON holds {sorted(seen)}; wanted exactly {ICON_IMAGES}")
    expect(len(icons) == count, f"{len(icons)} RT_ICON images for a group of {count}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    for option in ("--version", "--company", "--product", "--description",
                   "--original-filename"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    pe = pefile.PE(args.exe)
    check_version_block(pe, args)
    check_manifest(pe)
    check_icons(pe)
    for fault in faults:
        print(f"{args.exe}: {fault}")
    print(f"{args.exe}: {'FAILED' if faults else 'ok'} ({len(faults)} faults)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
