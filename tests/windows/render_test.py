#!/usr/bin/env python3
"""veltrano-render.exe under Wine gives the files the Linux build gives, and meets bad input as
the Linux build does.

    render_test.py --state DIR --programs DIR --probe FILE --linux FILE --work DIR

--programs: the folder of veltrano-render.exe with its DLLs; --probe: probe.exe; --linux: the same
program built for Linux, whose files are the reference. Both draw through Mesa's llvmpipe, so
the files must be the same bytes.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_test  # noqa: E402
from package_test import expect, step  # noqa: E402
import wine_fixture  # noqa: E402
from wine_fixture import wine_env  # noqa: E402


def png(path, width, height, pixel):
    """An RGBA PNG of pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                     8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def full_cover_pdf(path):
    """A vector print-ready cover: 6 x 9 in, 200 white pages (a 0.4504 in spine), 0.125 in
    bleed, in points: back red, spine blue, front green, the bleed black, a yellow mark in each
    face's top-left corner; its trim box is the wrap without the bleed."""
    b, trim, spine, height = 9.0, 432.0, 0.4504 * 72, 648.0
    width = 2 * trim + spine
    ops = [f"0 0 0 rg 0 0 {width + 2 * b:.3f} {height + 2 * b:.3f} re f"]
    x = b
    for colour, w in (("1 0 0", trim), ("0 0 1", spine), ("0 0.6 0", trim)):
        ops.append(f"{colour} rg {x:.3f} {b:.3f} {w:.3f} {height:.3f} re f")
        ops.append(f"1 1 0 rg {x:.3f} {b + height - 20:.3f} 20 20 re f")
        x += w
    content = "\n".join(ops).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {width + 2 * b:.3f} {height + 2 * b:.3f}] "
         f"/TrimBox [{b} {b} {width + b:.3f} {height + b:.3f}] /Contents 4 0 R >>").encode(),
        b"<< /Length " + str(len(content)).encode() + b" >>\nstream\n" + content +
        b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += (f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n"
            "%%EOF\n").encode()
    with open(path, "wb") as f:
        f.write(out)


def profiled_png(path, profile):
    """A 48 x 48 picture of saturated colours with an embedded ICC profile (iCCP)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + b"".join(bytes((x * 5, 200 - y * 3, 90 + (x ^ y))) for x in range(48))
                    for y in range(48))
    with open(profile, "rb") as f:
        icc = f.read()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 48, 48, 8, 2, 0, 0, 0))
                + chunk(b"iCCP", b"p3\0\0" + zlib.compress(icc)) + chunk(b"IDAT", zlib.compress(rows))
                + chunk(b"IEND", b""))


def bmp(path, width, height, pixel):
    """A 24-bit bottom-up BMP of pixel(x, y) -> (r, g, b)."""
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(pixel(x, y))) for x in range(width))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + rows)


class Runs:
    def __init__(self, args):
        self.env = wine_env(args.state)
        self.exe = os.path.join(args.programs, "veltrano-render.exe")
        self.probe = args.probe
        self.linux = args.linux
        self.work = args.work
        self.win = os.path.join(self.work, "windows")
        self.lin = os.path.join(self.work, "linux")

    def windows(self, argv, cwd=None, timeout=90):
        # A program that crashes while a thread ends does so inside Windows' loader lock, where
        # Wine's debugger cannot attach: the run then stops for good rather than failing. Either
        # way it is a fault, said with what Wine printed.
        try:
            done = wine_fixture.run(["wine", self.exe] + argv, self.env, cwd=cwd or self.win,
                                    timeout=timeout)
        except subprocess.TimeoutExpired:
            expect(False, f"veltrano-render.exe {argv} did not end within {timeout} s")
            return None
        expect(b"Unhandled" not in done.stderr,
               f"veltrano-render.exe {argv} crashed: {done.stderr.decode(errors='replace')!r}")
        return done

    def linux_run(self, argv, cwd=None):
        return subprocess.run([self.linux] + argv, cwd=cwd or self.lin, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=180)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def same_files(runs, label, argv, outputs):
    """The same command in each folder: same exit status, the same bytes in each output."""
    t = time.monotonic()
    w = runs.windows(argv)
    lin = runs.linux_run(argv)
    step(f"{label}: Windows exit {w.returncode if w else '-'} "
         f"({time.monotonic() - t:.1f} s with Linux's)")
    if not w:
        return
    expect(w.returncode == lin.returncode,
           f"{label}: exit {w.returncode} on Windows, {lin.returncode} on Linux; "
           f"Windows said {w.stderr.decode(errors='replace')!r}")
    for name in outputs:
        a, b = os.path.join(runs.win, name), os.path.join(runs.lin, name)
        if not expect(os.path.isfile(a) and os.path.isfile(b), f"{label}: {name} missing "
                      f"(Windows: {os.path.isfile(a)}, Linux: {os.path.isfile(b)})"):
            continue
        expect(read(a) == read(b), f"{label}: {name} differs from the Linux build's")


def fails_and_keeps(runs, label, argv, message, keep=None, cwd=None):
    """A refused command: exit 1, the message on standard error, the earlier file as it was,
    and no temporary left beside it."""
    before = read(keep) if keep else None
    folder = os.path.dirname(keep) if keep else None
    listing = sorted(os.listdir(folder)) if folder else None
    w = runs.windows(argv, cwd=cwd)
    if not w:
        return
    said = w.stderr.decode(errors="replace")
    step(f"{label}: exit {w.returncode}: {said.strip()[:160]}")
    expect(w.returncode == 1, f"{label}: exit {w.returncode}, not 1")
    expect(message in said, f"{label}: {message!r} not in {said!r}")
    if keep:
        expect(read(keep) == before, f"{label}: the earlier {keep} changed")
        expect(sorted(os.listdir(folder)) == listing,
               f"{label}: the folder changed: {sorted(os.listdir(folder))}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--programs", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--linux", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    runs = Runs(args)
    for folder in (runs.win, runs.lin):
        os.makedirs(folder)
        # Pictures with names no code page but UTF-8 holds, in formats decoded by our own code
        # and by Qt's.
        png(os.path.join(folder, "cövér-日本.png"), 96, 128,
            lambda x, y: (x * 2, y * 2, (x ^ y) & 255, 255 if (x // 8 + y // 8) % 5 else 128))
        bmp(os.path.join(folder, "spine.bmp"), 24, 128, lambda x, y: (200, y, 40))
        with open(os.path.join(folder, "not-a-picture.png"), "w") as f:
            f.write("this is text\n")
        # The files people have: a profiled picture, a CMYK JPEG, a photo stored turned, a PDF
        # full cover, an SVG.
        data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
        profiled_png(os.path.join(folder, "p3.png"), os.path.join(data, "display-p3.icc"))
        for name in ("cmyk-adobe.jpg", "rotated-6.jpg"):
            shutil.copy(os.path.join(data, name), os.path.join(folder, name))
        shutil.copy(os.path.join(data, "..", "fuzz", "corpus", "decode", "tiny-rotated.webp"),
                    os.path.join(folder, "rotated.webp"))
        full_cover_pdf(os.path.join(folder, "wrap.pdf"))
        with open(os.path.join(folder, "flat.svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="60" height="90">'
                    '<rect width="60" height="90" fill="#c03020"/></svg>\n')
        # Several products: leaning books of their own sizes, and a case placed beside them.
        with open(os.path.join(folder, "set.json"), "w", encoding="utf-8") as f:
            json.dump({"arrangement": "leaning", "angle": 14, "products": [
                {"main": "cövér-日本.png", "side": "spine.bmp", "shape": "book",
                 "dimensions": "6x9x0.9in"},
                {"main": "cövér-日本.png", "side": "spine.bmp", "shape": "book",
                 "dimensions": "5x8x0.7in"},
                {"cover": "wrap.pdf", "trim-size": "6x9in", "page-count": 200,
                 "shape": "book"},
                {"dimensions": "135x190x14mm", "place": {"x": 420, "z": 60, "turn": 30}}]},
                f, ensure_ascii=False)

    # One shot at a time: the start pose, a turned and rounded pose at another angle, the studio
    # look at 16 samples, lossy and lossless WebP, trim, pictures from files, a frame large
    # enough to be drawn in bands, and products of their own shape.
    pictures = ["--main", "cövér-日本.png", "--side", "spine.bmp"]
    for label, argv, out in [
        ("start pose", [], "start.png"),
        ("pose", ["--x", "15", "--y", "35", "--z", "5", "--radius", "20", "--corner", "left",
                  "--distance", "60"], "pose.png"),
        ("studio look", ["--light", "60", "--gloss", "40", "--reflection", "30", "--shadow", "50",
                         "--background", "#203040:#0a0a0a", "--frame", "studio", "--samples",
                         "16"] + pictures, "studio.png"),
        ("lossy WebP", ["--quality", "80", "--light", "40"], "lossy.webp"),
        ("lossless WebP and trim", ["--trim=6"] + pictures, "trim.webp"),
        ("bands", ["--size", "2600x2400", "--samples", "8", "--shadow", "40", "--frame",
                   "studio"], "bands.png"),
        ("UTF-8 names", pictures, "ßhot-日本.png"),
        ("the window's box after X by steps, as a settings file holds it",
         ["--x", "15", "--orientation", "0.12854318:0.17216256:-0.022665631:0.9763826",
          "--light", "50"], "orientation.png"),
        ("a book with its own back", ["--shape", "book", "--box", "6:9:0.75", "--back",
                                      "cövér-日本.png", "--y", "230", "--light", "60",
                                      "--samples", "16", "--frame", "studio", "--shadow", "40",
                                      "--side", "spine.bmp"], "book.png"),
        ("a box from its pictures, the spine on its wall", ["--box", "auto", "--spine-fit",
                                                           "wall", "--spine", "right", "--y",
                                                           "340"] + pictures, "product.png"),
        ("a profiled picture", ["--main", "p3.png", "--light", "40"], "p3.png.png"),
        ("a CMYK JPEG without a profile", ["--main", "cmyk-adobe.jpg"], "cmyk.png"),
        ("a photo stored turned", ["--main", "rotated-6.jpg", "--box", "auto", "--y", "0"],
         "rotated.png"),
        ("a WebP stored turned", ["--main", "rotated.webp", "--box", "auto"], "webp.png"),
        ("a PDF full cover", ["--cover", "wrap.pdf", "--trim-size", "6x9in", "--page-count",
                              "200", "--shape", "book", "--y", "330", "--samples", "8"],
         "cover.png"),
        ("a scene of four products", ["--scene", "set.json", "--light", "60", "--shadow", "40",
                                      "--reflection", "30", "--frame", "studio", "--samples",
                                      "8"], "set.png"),
    ]:
        same_files(runs, label, argv + ["--output", out], [out])
    # SVG: Qt SVG's source is not on the mirror the Windows prefix is built from, so the Windows
    # build refuses SVG with its reason, where the Linux build draws it.
    fails_and_keeps(runs, "an SVG", ["--main", "flat.svg", "--output", "svg.png"],
                    "this program cannot draw SVG")

    # A batch of six lines, one of them failing: exit 1, its report and every other file as on
    # Linux.
    lines = [
        {"output": "b/1.png"},
        {"output": "b/2.png", "y": 80, "light": 50, "main": "cövér-日本.png"},
        {"output": "b/3.png", "main": "missing.png"},
        {"output": "b/4.webp", "quality": 60, "side": "spine.bmp"},
        {"output": "b/5.png", "frame": "studio", "shadow": 60, "reflection": 40},
        {"output": "b/6.png", "x": 200, "corner": "left", "radius": 50},
    ]
    for folder in (runs.win, runs.lin):
        with open(os.path.join(folder, "m.jsonl"), "w") as f:
            f.write("".join(json.dumps(line, ensure_ascii=False) + "\n" for line in lines))
    same_files(runs, "batch", ["--batch", "m.jsonl", "--report", "r.jsonl", "--contact-sheet",
                               "sheet.png", "--progress=none"],
               ["b/1.png", "b/2.png", "b/4.webp", "b/5.png", "b/6.png", "sheet.png"])
    for folder in (runs.win, runs.lin):
        expect(not os.path.exists(os.path.join(folder, "b", "3.png")),
               f"the failing line left a file in {folder}")
    statuses = {}
    for side, folder in (("Windows", runs.win), ("Linux", runs.lin)):
        with open(os.path.join(folder, "r.jsonl"), encoding="utf-8") as f:
            statuses[side] = sorted((r["line"], r["status"]) for r in map(json.loads, f))
    expect(statuses["Windows"] == statuses["Linux"] and
           statuses["Windows"] == [(i + 1, "error" if i == 2 else "ok") for i in range(6)],
           f"the reports differ: {statuses}")

    # Threads that decoded with Qt's readers (BMP) end with the run, and the program with them,
    # every time: their ends once crashed a run in about seven as it finished.
    with open(os.path.join(runs.win, "threads.jsonl"), "w") as f:
        f.write("".join(json.dumps({"output": f"t/{i}.png", "side": "spine.bmp", "y": 20 * i}) +
                        "\n" for i in range(4)))
    t = time.monotonic()
    for attempt in range(10):
        w = runs.windows(["--batch", "threads.jsonl", "--progress=none"], timeout=30)
        if not (w and expect(w.returncode == 0, f"decoding threads, run {attempt + 1}: exit "
                             f"{w.returncode}: {w.stderr.decode(errors='replace')!r}")):
            break
    step(f"decoding threads: 10 runs in {time.monotonic() - t:.1f} s")

    # Bad input on Windows gets what it gets on Linux.
    fails_and_keeps(runs, "not a picture", ["--main", "not-a-picture.png", "-o", "x.png"],
                    "Loading bitmap failed")
    kept = os.path.join(runs.win, "kept.png")
    shutil.copy(os.path.join(runs.win, "start.png"), kept)
    os.chmod(kept, 0o444)  # Wine shows a file no one may write as read-only
    fails_and_keeps(runs, "read-only output", ["--y", "90", "-o", "kept.png"],
                    "Permission denied", keep=kept)
    os.chmod(kept, 0o644)
    holder = subprocess.Popen(["wine", runs.probe, "hold", "kept.png", "60"], env=runs.env,
                              cwd=runs.win, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    try:
        ready = holder.stdout.readline().decode().strip()
        expect(ready == "held", f"probe.exe did not hold the file open: {ready!r}")
        fails_and_keeps(runs, "output held open by another program",
                        ["--y", "90", "-o", "kept.png"], "Cannot create file", keep=kept)
    finally:
        holder.kill()
        holder.wait()
    fails_and_keeps(runs, "a name Windows refuses", ["-o", "a<b>.png"], "Cannot create file")
    expect(not [n for n in os.listdir(runs.win) if n.startswith("a") and n.endswith(".png")],
           "a file was made for a name Windows refuses")
    # A file reached through a link, or by another spelling of its name, is replaced where it
    # is and keeps its name; the link stays a link.
    os.makedirs(os.path.join(runs.win, "lk"))
    shutil.copy(os.path.join(runs.win, "start.png"), os.path.join(runs.win, "lk", "real.png"))
    os.symlink("real.png", os.path.join(runs.win, "lk", "link.png"))
    shutil.copy(os.path.join(runs.win, "start.png"),
                os.path.join(runs.win, "lk", "Long Picture Name.png"))
    for label, name in (("through a link", "lk\\link.png"),
                        ("by another case", ".\\lk\\LONG PICTURE NAME.PNG")):
        w = runs.windows(["--y", "90", "-o", name])
        expect(w and w.returncode == 0, f"writing {label}: exit {w.returncode if w else '-'}")
    lk = os.path.join(runs.win, "lk")
    expect(sorted(os.listdir(lk)) == ["Long Picture Name.png", "link.png", "real.png"] and
           os.path.islink(os.path.join(lk, "link.png")),
           f"writing through a link or another case changed the names: {sorted(os.listdir(lk))}")
    start = read(os.path.join(runs.win, "start.png"))
    expect(read(os.path.join(lk, "real.png")) != start and
           read(os.path.join(lk, "Long Picture Name.png")) != start,
           "the file behind the link or the other case did not get the new picture")
    # "x.png." is "x.png" to Windows: a line writing it cannot pass for another file than the
    # contact sheet.
    with open(os.path.join(runs.win, "dots.jsonl"), "w") as f:
        f.write('{"output": "dots.png."}\n{"output": "two.png"}\n')
    w = runs.windows(["--batch", "dots.jsonl", "--contact-sheet", "dots.png", "--report",
                      "dots-report.jsonl", "--progress=none"])
    with open(os.path.join(runs.win, "dots-report.jsonl")) as f:
        first = [r for r in map(json.loads, f) if r["line"] == 1]
    expect(w and w.returncode == 1 and first and first[0]["status"] == "error",
           f"a line naming the contact sheet with a trailing dot was not refused: {first}")
    # A name near the system's limit of 255 characters still has room for its temporary.
    near = "n" * 240 + ".png"
    w = runs.windows(["-o", near])
    expect(w and w.returncode == 0 and os.path.isfile(os.path.join(runs.win, near)),
           f"a name of {len(near)} characters: {w.stderr.decode(errors='replace') if w else ''}")

    deep = os.path.join(*["a-folder-whose-name-is-long-enough-to-matter-%02d" % i
                          for i in range(7)])
    for folder in (runs.win, runs.lin):
        os.makedirs(os.path.join(folder, deep))
    long_name = os.path.join(deep, "shot.png").replace("/", "\\")
    expect(len(long_name) > 260, "the long path is not long")
    w = runs.windows(["-o", long_name])
    step(f"a path of {len(long_name)} characters: exit {w.returncode if w else '-'}")
    runs.linux_run(["-o", os.path.join(deep, "shot.png")])
    expect(w and w.returncode == 0 and read(os.path.join(runs.win, deep, "shot.png")) ==
           read(os.path.join(runs.lin, deep, "shot.png")),
           f"a path past 260 characters: {w.stderr.decode(errors='replace') if w else ''}")
    w = runs.windows(["--serve", "0"])
    expect(w and w.returncode == 2 and b"not available" in w.stderr,
           f"--serve on Windows: {w.returncode if w else '-'} {w.stderr if w else ''}")

    step(f"{len(package_test.faults)} fault(s)")
    sys.exit(1 if package_test.faults else 0)


if __name__ == "__main__":
    main()
