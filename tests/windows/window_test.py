#!/usr/bin/env python3
"""veltrano.exe under Wine, driven as a user drives it: keys, clicks and a save dialog.

    window_test.py --state DIR --programs DIR --probe FILE --work DIR
                   [--title T --mutex M --company C --product P --version V]

--programs: the folder of veltrano.exe as the zip holds it; --probe: probe.exe, which reads
windows, the screen and the clipboard and gives keys and clicks through Windows' own input queue.
Each run starts from a copy of the program folder:
- a writable folder: the window appears and shows the box; the instance mutex exists while it
  runs; Help > About says the version; "Export Image..." and the save dialog give the same bytes
  as veltrano-render.exe run with no arguments; File > Exit ends it with 0; the mutex is gone, no
  chk.tmp stays and no data folder was made under %APPDATA%.
- a folder the program cannot write (a folder named chk.tmp stands where its probe file goes),
  with main.bmp and side.bmp of two plain colours: the box shows both colours, the data folder
  appears under %APPDATA%, and the close button's command ends it with 0.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_test  # noqa: E402
import wine_fixture  # noqa: E402
from package_test import Wine, expect, png_facts, step  # noqa: E402
from render_test import bmp  # noqa: E402

# File > Exit from the keyboard: the File menu opens on its first item, and Up from there goes
# round to its last, "Exit", however many items lie between.
FILE_EXIT = ("key:alt", "key:down", "key:up", "key:enter")

# The window's layout at scale 1: the client area is 640 x 662 below the menu bar; the view is
# 630 x 439, 5 from the left and with 154 of controls and 5 of margin below it; "Export Image..."
# is 137 x 33 at the top of the page, under the 26 of the tab strip.
VIEW = (630, 439)
BELOW_VIEW = 154 + 5
CLIENT_BELOW_MENU = 662
EXPORT_BUTTON = (5 + 137 // 2, 5 + 26 + 33 // 2)

MAIN_COLOUR = (230, 20, 160)
SIDE_COLOUR = (20, 200, 40)


class Screen:
    """The display as probe.exe copied it: a 32-bit top-down BMP."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        offset = struct.unpack_from("<I", data, 10)[0]
        self.width, height = struct.unpack_from("<ii", data, 18)
        self.height = -height
        self.pixels = data[offset:offset + self.width * self.height * 4]

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        b, g, r = self.pixels[i:i + 3]
        return r, g, b

    def area(self, left, top, width, height):
        return [self.pixel(x, y) for y in range(top, top + height)
                for x in range(left, left + width)]


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class App:
    """One run of veltrano.exe from a program folder, and the probe that looks at it."""

    def __init__(self, wine, args, folder, name):
        self.wine, self.args, self.folder, self.name = wine, args, folder, name
        self.log = open(os.path.join(wine.work, name + ".log"), "wb")
        self.proc = subprocess.Popen(["wine", wine.windows(folder) + "\\veltrano.exe"],
                                     env=wine.env, cwd=wine.work, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        self.client = None

    def probe(self, *argv, timeout=60, polling=False):
        """probe.exe's answer; None when it did not end in time. A probe that only looks (while
        polling) is asked again rather than failing the test at once."""
        try:
            return wine_fixture.run(["wine", self.args.probe] + list(argv), self.wine.env,
                                    cwd=self.wine.work, timeout=15 if polling else timeout)
        except subprocess.TimeoutExpired:
            if polling:
                step(f"{self.name}: probe {argv} hung; asking again")
            else:
                expect(False, f"{self.name}: probe {argv} did not end within {timeout} s")
            return None

    def until(self, what, timeout):
        """Polls what() until it gives a true value or the program ends; None after timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.proc.poll() is None:
            found = what()
            if found:
                return found
            time.sleep(0.5)
        return None

    def window(self, title):
        r = self.probe("window", title, polling=True)
        return tuple(map(int, r.stdout.split())) if r and r.returncode == 0 else None

    def titles(self):
        r = self.probe("titles", polling=True)
        return r.stdout.decode(errors="replace").splitlines() if r else []

    def wait_for_window(self, timeout=90):
        t = time.monotonic()
        self.client = self.until(lambda: self.window(self.args.title), timeout)
        step(f"{self.name}: window {self.args.title!r} "
             f"{'at ' + str(self.client) if self.client else 'NOT shown'} after "
             f"{time.monotonic() - t:.1f} s (exit code so far: {self.proc.poll()})")
        return expect(self.client is not None,
                      f"{self.name}: no window titled {self.args.title!r} within {timeout} s "
                      f"(exit code {self.proc.poll()}; 53 means a DLL is missing); "
                      f"windows shown: {self.titles()}")

    def view_rect(self):
        left, top, width, height = self.client
        menu = height - CLIENT_BELOW_MENU
        return left + 5, top + menu + CLIENT_BELOW_MENU - BELOW_VIEW - VIEW[1], VIEW[0], VIEW[1]

    def view_pixels(self, shot_name):
        path = os.path.join(self.wine.work, shot_name)
        r = self.probe("shot", self.wine.windows(path))
        if not expect(r is not None and r.returncode == 0, f"{self.name}: no screenshot"):
            return []
        return Screen(path).area(*self.view_rect())

    def drawn_view(self, shot_name, timeout=60):
        """The view's pixels once something besides its background shows (the first frame
        comes after the window), with that background."""
        def look():
            pixels = self.view_pixels(shot_name)
            if not pixels:
                return None
            background = max(set(pixels), key=pixels.count)
            drawn = sum(1 for p in pixels if not near(p, background, 24))
            return (pixels, background, drawn) if drawn else None
        return self.until(look, timeout) or (self.view_pixels(shot_name), None, 0)

    def mutex_held(self):
        r = self.probe("mutex", self.args.mutex)
        return r is not None and r.returncode == 0

    def input(self, title, *steps):
        r = self.probe("input", title, *steps)
        return expect(r is not None and r.returncode == 0,
                      f"{self.name}: no window {title!r} to give {steps} "
                      f"(windows shown: {self.titles()})")

    def export_matches_render(self, folder, name, scale, size):
        """"Export Image...", a name typed into the save dialog, Enter: a PNG of size, the bytes
        veltrano-render.exe writes for the start state at that display scale."""
        wine = self.wine
        exported = os.path.join(wine.work, name + ".png")
        menu = self.client[3] - round(CLIENT_BELOW_MENU * scale)
        self.input(self.args.title, f"click:{round(EXPORT_BUTTON[0] * scale)},"
                   f"{menu + round(EXPORT_BUTTON[1] * scale)}")
        # Wine's save dialog has no title of its own.
        if expect(self.until(lambda: "" in self.titles(), 30),
                  f"{self.name}: Export Image... opened no dialog; windows shown: "
                  f"{self.titles()}"):
            self.input("", "text:" + wine.windows(exported), "key:enter")
            expect(self.until(lambda: os.path.isfile(exported) and "" not in self.titles(), 60),
                   f"{self.name}: the export made no {exported}, or its dialog stayed")
        if not os.path.isfile(exported):
            return
        facts = png_facts(exported)
        step(f"{self.name}: exported PNG {facts[:2] if facts else 'not a PNG'}")
        reference = os.path.join(wine.work, name + "-render.png")
        scaled = ["--scale", str(scale)] if scale != 1 else []
        r = wine.run([wine.windows(folder) + "\\veltrano-render.exe"] + scaled +
                     ["-o", wine.windows(reference)], timeout=180)
        expect(r is not None and r.returncode == 0, f"veltrano-render.exe {scaled} -o failed")
        if facts and expect(facts[:2] == size, f"{self.name}: the export is "
                            f"{facts[0]}x{facts[1]}, not {size[0]}x{size[1]}"):
            with open(exported, "rb") as a, open(reference, "rb") as b:
                expect(a.read() == b.read(),
                       f"{self.name}: the export differs from veltrano-render.exe {scaled}'s")

    def wait_exit(self, how, timeout=60):
        t = time.monotonic()
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            code = None
        step(f"{self.name}: {how}: exit code {code} after {time.monotonic() - t:.1f} s")
        expect(code == 0, f"{self.name}: {how} gave exit code {code}, not 0"
               + (f" (still running after {timeout} s)" if code is None else ""))

    def end(self):
        """Ends whatever is left of this run: only veltrano.exe processes of this prefix."""
        if self.proc.poll() is None:
            for pid in self.wine._processes("veltrano.exe"):
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                expect(False, f"{self.name}: veltrano.exe did not end when killed")
        self.log.close()


def program_copy(programs, dest):
    """The program folder anew, its files linked where the file system allows, else copied."""
    shutil.rmtree(dest, ignore_errors=True)

    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
    shutil.copytree(programs, dest, copy_function=link)
    return dest


def check_writable_folder(args, wine, data_dir):
    folder = program_copy(args.programs, os.path.join(wine.work, "writable"))
    app = App(wine, args, folder, "writable folder")
    try:
        if not app.wait_for_window():
            return
        pixels, background, drawn = app.drawn_view("writable.bmp")
        step(f"view: {drawn} of {len(pixels)} pixels drawn over the background {background}")
        expect(drawn >= len(pixels) // 30,
               f"the view shows no box: {drawn} of {len(pixels)} pixels differ from its "
               f"background {background} (screen in writable.bmp)")
        for colour in (MAIN_COLOUR, SIDE_COLOUR):
            expect(sum(1 for p in pixels if near(p, colour, 12)) < len(pixels) // 1000,
                   f"the built-in pictures already show {colour}: the picture check would "
                   f"prove nothing")
        expect(app.mutex_held(), f"no mutex {args.mutex!r} while the program runs")

        # Help > About, read through the clipboard: Ctrl+C copies a message box's text.
        app.input(args.title, "key:alt", "key:right", "key:down", "key:down", "key:enter")
        about = app.until(lambda: "Information" in app.titles(), 30)
        if expect(about, f"Help > About showed no box; windows shown: {app.titles()}"):
            app.input("Information", "key:ctrl+c")
            r = app.probe("clipboard")
            text = r.stdout.decode(errors="replace") if r else ""
            step(f"About says {[line for line in text.splitlines() if args.title in line]}")
            expect(f"{args.title} {args.version}" in text,
                   f"the About box does not say {args.title} {args.version}: {text!r}")
            app.input("Information", "key:enter")
            expect(app.until(lambda: "Information" not in app.titles(), 30),
                   "the About box did not close on Enter")

        app.export_matches_render(folder, "exported", 1, VIEW)

        app.input(args.title, *FILE_EXIT)
        app.wait_exit("File > Exit")
    finally:
        app.end()
    expect(not app.mutex_held(), f"the mutex {args.mutex!r} is still there after the end")
    expect(not os.path.exists(os.path.join(folder, "chk.tmp")),
           "the writability probe left chk.tmp in the program folder")
    expect(not os.path.exists(data_dir),
           f"with a writable program folder the run made {data_dir}")
    shutil.rmtree(folder)


def check_unwritable_folder(args, wine, data_dir):
    # Whatever an earlier run made would pass for this run's.
    shutil.rmtree(data_dir, ignore_errors=True)
    folder = program_copy(args.programs, os.path.join(wine.work, "unwritable"))
    os.mkdir(os.path.join(folder, "chk.tmp"))
    bmp(os.path.join(folder, "main.bmp"), 64, 96, lambda x, y: MAIN_COLOUR)
    bmp(os.path.join(folder, "side.bmp"), 16, 96, lambda x, y: SIDE_COLOUR)
    app = App(wine, args, folder, "unwritable folder")
    try:
        if not app.wait_for_window():
            return
        pixels, background, drawn = app.drawn_view("pictures.bmp")
        main = sum(1 for p in pixels if near(p, MAIN_COLOUR, 12))
        side = sum(1 for p in pixels if near(p, SIDE_COLOUR, 12))
        step(f"view: {main} pixels of main.bmp's colour, {side} of side.bmp's, "
             f"of {len(pixels)}")
        expect(main >= len(pixels) // 30,
               f"main.bmp's colour {MAIN_COLOUR} is not on the box: {main} pixels "
               f"(screen in pictures.bmp)")
        expect(side >= len(pixels) // 300,
               f"side.bmp's colour {SIDE_COLOUR} is not on the box: {side} pixels "
               f"(screen in pictures.bmp)")
        expect(app.mutex_held(), f"no mutex {args.mutex!r} while the program runs")
        expect(os.path.isdir(data_dir),
               f"with a program folder it cannot write, the run made no {data_dir}")
        app.input(args.title)  # to the front first, as a user's click on it would
        r = app.probe("close", args.title)
        expect(r is not None and r.returncode == 0, "the close command found no window")
        app.wait_exit("the close button's command")
    finally:
        app.end()
    expect(not app.mutex_held(), f"the mutex {args.mutex!r} is still there after the end")
    shutil.rmtree(folder)


def set_dpi(wine, dpi):
    """The display's dots per inch for programs started from now on (96 is 100 %)."""
    key = "HKCU\\Control Panel\\Desktop"
    args = (["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"]
            if dpi != 96 else ["reg", "delete", key, "/v", "LogPixels", "/f"])
    r = wine.run(args, timeout=60)
    return expect(r is not None and (r.returncode == 0 or dpi == 96),
                  f"cannot set the display to {dpi} dpi")


def check_display_scale(args, wine):
    """At 144 dpi (150 %) the window is per-monitor aware: its export is the view's 630 x 439
    units times 1.5, 945 x 658 pixels, the same bytes as veltrano-render --scale 1.5."""
    scale = 1.5
    if not set_dpi(wine, 144):
        return
    folder = program_copy(args.programs, os.path.join(wine.work, "scaled"))
    app = App(wine, args, folder, "150 %")
    try:
        if not app.wait_for_window():
            return
        width = app.client[2]
        expect(width == round(640 * scale),
               f"150 %: the client area is {width} pixels wide, not {round(640 * scale)}")
        app.export_matches_render(folder, "scaled", scale, (945, 658))
        app.input(args.title, *FILE_EXIT)
        app.wait_exit("150 %: File > Exit")
    finally:
        app.end()
        set_dpi(wine, 96)
    shutil.rmtree(folder)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--programs", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--title", default="QUINTOR - Veltrano")
    ap.add_argument("--mutex", default="QUINTOR_Veltrano")
    ap.add_argument("--company", default="QUINTOR")
    ap.add_argument("--product", default="Veltrano")
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    args.probe, args.programs = os.path.abspath(args.probe), os.path.abspath(args.programs)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    wine = Wine(args.state, args.work)
    # The prefix's first program starts its services and desktop; later ones start in seconds.
    t = time.monotonic()
    wine.run([args.probe, "titles"], timeout=180)
    step(f"the prefix is up ({time.monotonic() - t:.1f} s)")
    (appdata,) = wine.expand("APPDATA")
    company_dir = os.path.join(wine.unix(appdata), args.company)
    data_dir = os.path.join(company_dir, args.product)
    # The company folder another test of this prefix left (the installer test's data folder)
    # waits aside, and comes back as it was.
    aside = os.path.join(wine.work, "company-folder-aside")
    if os.path.exists(company_dir):
        shutil.move(company_dir, aside)
    try:
        check_writable_folder(args, wine, data_dir)
        check_unwritable_folder(args, wine, data_dir)
        check_display_scale(args, wine)
    finally:
        shutil.rmtree(company_dir, ignore_errors=True)
        if os.path.exists(aside):
            shutil.move(aside, company_dir)
    step(f"{len(package_test.faults)} fault(s)")
    return 1 if package_test.faults else 0


if __name__ == "__main__":
    sys.exit(main())
