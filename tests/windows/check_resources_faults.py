#!/usr/bin/env python3
"""Shows that check_resources.py catches each fault it is there for: it passes the good program,
then fails each copy of it with one resource altered in place (same length, so the file stays a
valid program), naming the fault.

    check_resources_faults.py EXE CHECK_ARGS...
"""

import os
import struct
import subprocess
import sys
import tempfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def utf16(text):
    return text.encode("utf-16-le")


def replace_once(data, old, new):
    assert len(old) == len(new)
    if data.count(old) != 1:
        raise SystemExit(f"check_resources_faults: {old!r} occurs {data.count(old)} times")
    return data.replace(old, new)


def replace_value(data, key, old, new):
    """Alters the value of one entry of the version block's string table."""
    assert len(old) == len(new)
    at = data.index(utf16(key + "\0"))
    value = data.index(utf16(old), at)
    if value - at > 64:
        raise SystemExit(f"check_resources_faults: no {key} {old!r}")
    return data[:value] + utf16(new) + data[value + len(utf16(new)):]


def resource_offset(pe, type_id, name):
    """File offset and size of the first language entry of one resource."""
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != type_id:
            continue
        for entry in t.directory.entries:
            if (str(entry.name) if entry.name is not None else entry.id) == name:
                data = entry.directory.entries[0].data.struct
                return pe.get_offset_from_rva(data.OffsetToData), data.Size
    raise SystemExit(f"check_resources_faults: no resource {type_id}/{name}")


def patch(data, offset, fmt, value):
    return data[:offset] + struct.pack(fmt, value) + data[offset + struct.calcsize(fmt):]


def main():
    exe, check_args = sys.argv[1], sys.argv[2:]
    data = open(exe, "rb").read()
    pe = pefile.PE(exe)
    group, _ = resource_offset(pe, RT_GROUP_ICON, "MAINICON")
    entry = lambda i: group + 6 + 14 * i  # noqa: E731  (GRPICONDIRENTRY i)
    # Group entry 2 is the 20 px image at 32 bits, entry 11 the 16 px one at 4 bits.
    twenty_id = struct.unpack_from("<H", data, entry(1) + 12)[0]
    twenty, _ = resource_offset(pe, RT_ICON, twenty_id)
    # VS_FIXEDFILEINFO, known by its signature inside the version resource (the program's code
    # may hold the same constant).
    version, version_size = resource_offset(pe, RT_VERSION, 1)
    fixed = data.index(struct.pack("<I", 0xFEEF04BD), version, version + version_size)

    cases = [
        ("fixed file version", lambda d: patch(d, fixed + 12, "<I", 1),
         "fixed file version is 1.1.0.1"),
        ("fixed product version", lambda d: patch(d, fixed + 16, "<I", 0x00010002),
         "fixed product version is 1.2.0.0"),
        ("company name", lambda d: replace_value(d, "CompanyName", "QUINTOR", "QUINTOX"),
         "CompanyName is 'QUINTOX'"),
        ("version string", lambda d: replace_value(d, "ProductVersion", "1.1.0.0", "1.1.0.9"),
         "ProductVersion is '1.1.0.9'"),
        ("elevation", lambda d: replace_once(d, b'uiAccess="false"', b'uiAccess="true" '),
         "requestedExecutionLevel is"),
        ("DPI awareness", lambda d: replace_once(d, b">PerMonitorV2<", b">PerMonitorV1<"),
         "dpiAwareness is ['PerMonitorV1']"),
        ("old DPI setting", lambda d: replace_once(d, b">true/pm<", b">false/x<"),
         "dpiAware is ['false/x']"),
        ("common controls", lambda d: replace_once(d, b'version="6.0.0.0"', b'version="5.8.0.0"'),
         "no dependency on Common-Controls 6.0.0.0"),
        ("Windows 10", lambda d: replace_once(d, b"{8e0f7a12-", b"{8e0f7a13-"),
         "supportedOS is"),
        ("icon group name", lambda d: replace_once(d, utf16("MAINICON"), utf16("MAINICOX")),
         "icon groups are ['MAINICOX']"),
        ("group entry's bits", lambda d: patch(d, entry(1) + 6, "<H", 24),
         "the image itself is 20x20 at 32 bits"),
        ("group entry's byte count", lambda d: patch(
            d, entry(1) + 8, "<I", struct.unpack_from("<I", d, entry(1) + 8)[0] + 1),
         "RT_ICON has"),
        ("4-bit colour count", lambda d: patch(d, entry(10) + 2, "<B", 0),
         "colour count 0 for 4 bits"),
        ("image width", lambda d: patch(d, twenty + 4, "<i", 22),
         "a bitmap of height 40 for width 22"),
        ("image size and group agree, set does not",
         lambda d: patch(patch(patch(patch(d, twenty + 4, "<i", 22), twenty + 8, "<i", 44),
                               entry(1), "<B", 22), entry(1) + 1, "<B", 22),
         "wanted exactly"),
    ]

    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        def run(name, content):
            path = os.path.join(tmp, "altered.exe")
            with open(path, "wb") as f:
                f.write(content)
            r = subprocess.run([sys.executable, os.path.join(HERE, "check_resources.py"), path] +
                               check_args, capture_output=True, text=True)
            return r.returncode, r.stdout + r.stderr

        code, out = run("good", data)
        if code != 0:
            print(f"the unaltered program fails the check:\n{out}")
            failures += 1
        for name, alter, expected in cases:
            code, out = run(name, alter(data))
            caught = code == 1 and expected in out
            print(f"{'caught' if caught else 'MISSED'}: {name}")
            if not caught:
                print(out)
                failures += 1
    print(f"{len(cases) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
