#!/usr/bin/env python3
"""The Windows packages as a user and an administrator use them, under Wine.

    package_test.py zip --state DIR --zip ZIP --work DIR [--product P --company C --version V]
    package_test.py installer --state DIR --zip ZIP --setup EXE --work DIR [...]

zip: the zip unpacked runs veltrano-render --version and a one-shot render, and the window
program opens its window, with no DLL to be found anywhere but in the zip (WINEPATH is empty and
the prefix holds none of them), from another working folder.
installer: a silent install puts the zip's files (and the uninstaller) in Program Files, a
Start-menu shortcut and the "Apps & features" entry; a second one into another folder (/D=)
removes the first; the installed programs run; a silent uninstall removes all of that and leaves
a file the user put in the folder, and the user's data folder.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_fixture  # noqa: E402
from wine_fixture import wine_env  # noqa: E402

faults = []
started = time.monotonic()


def step(message):
    print(f"[{time.monotonic() - started:6.1f} s] {message}", flush=True)


def expect(ok, message):
    if not ok:
        faults.append(message)
        print(f"FAULT: {message}", flush=True)
    return ok


class Wine:
    def __init__(self, state, work):
        self.env = wine_env(state)
        self.state = state
        self.prefix = self.env["WINEPREFIX"]
        self.work = work

    def run(self, args, timeout=120):
        """A Wine command run to its end, from a working folder that holds no DLL."""
        try:
            return wine_fixture.run(["wine"] + args, self.env, cwd=self.work, timeout=timeout)
        except subprocess.TimeoutExpired:
            expect(False, f"{args[0]} did not end within {timeout} s")
            return None

    def unix(self, windows_path):
        # winepath has been seen to fail once on a path the installer had just made (1 run in
        # 5 here, under load): asked again a moment later, it answers.
        for attempt in range(3):
            out = wine_fixture.run(["winepath", "-u", windows_path], self.env, timeout=60)
            if out.returncode == 0 or attempt == 2:
                break
            time.sleep(1)
        out.check_returncode()
        return out.stdout.decode().strip()

    def windows(self, unix_path):
        out = wine_fixture.run(["winepath", "-w", unix_path], self.env, timeout=60)
        out.check_returncode()
        return out.stdout.decode().strip()

    def expand(self, *variables):
        """The values of Windows environment variables, in one start of cmd."""
        r = self.run(["cmd", "/c", "echo " + ";".join(f"%{v}%" for v in variables)], timeout=60)
        values = r.stdout.decode(errors="replace").strip().split(";") if r else []
        if not expect(len(values) == len(variables), f"cannot read {variables} from cmd"):
            return [""] * len(variables)
        return values

    def wait_for_processes(self, marker, timeout):
        """Waits until no process of this prefix has marker in its command line."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self._processes(marker):
                return True
            time.sleep(0.5)
        return False

    def _processes(self, marker):
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"WINEPREFIX={self.prefix}".encode() not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if marker.encode() in f.read():
                        found.append(pid)
            except OSError:
                pass
        return found


def png_facts(path):
    """(width, height, colour type, any pixel not fully transparent) of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    idat, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    rows = zlib.decompress(idat)
    stride = 1 + width * 4
    # Filtered bytes are zero only where the alpha channel and the others are all zero; any
    # non-zero byte past a row's filter type means something was drawn.
    drawn = any(any(rows[y * stride + 1:(y + 1) * stride]) for y in range(height))
    return width, height, depth, colour, drawn


def render_once(wine, exe_dir, name):
    out = os.path.join(wine.work, name)
    if os.path.exists(out):
        os.remove(out)
    t = time.monotonic()
    r = wine.run([exe_dir + "\\veltrano-render.exe", "-o", wine.windows(out)],
                 timeout=180)
    step(f"one-shot render from {exe_dir}: exit {r.returncode if r else '-'}, "
         f"{time.monotonic() - t:.1f} s")
    if not r:
        return
    if not expect(r.returncode == 0 and os.path.isfile(out),
                  f"veltrano-render -o failed ({r.returncode}): "
                  f"{r.stderr.decode(errors='replace')}"):
        return
    facts = png_facts(out)
    expect(facts is not None and facts[:4] == (630, 439, 8, 6) and facts[4],
           f"the one-shot render is not a drawn 630x439 RGBA PNG: {facts}")


def window_opens(wine, exe_dir, product, timeout=90):
    """Starts the window program and waits for its window on the display; then closes it."""
    t = time.monotonic()
    proc = subprocess.Popen(["wine", exe_dir + "\\veltrano.exe"], env=wine.env,
                            cwd=wine.work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    seen = False
    while time.monotonic() - t < timeout and proc.poll() is None:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=wine.env, capture_output=True,
                              text=True, timeout=30).stdout
        if re.search(r'"[^"\n]*' + re.escape(product) + r'[^"\n]*"', tree):
            seen = True
            break
        time.sleep(1)
    step(f"veltrano.exe from {exe_dir}: window {'shown' if seen else 'NOT shown'} after "
         f"{time.monotonic() - t:.1f} s (exit code so far: {proc.poll()})")
    expect(seen, f"veltrano.exe showed no window named like {product!r} within {timeout} s "
           f"(exit code {proc.poll()}; 53 means a DLL is missing)")
    # Asked to close as a user would; ended with this prefix's other processes if it does not.
    wine.run(["taskkill", "/im", "veltrano.exe"], timeout=60)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], env=wine.env, timeout=60)
        proc.wait(timeout=30)
        wine_fixture.serve(wine.state)


def zip_names(path):
    with zipfile.ZipFile(path) as z:
        return sorted(n for n in z.namelist() if not n.endswith("/"))


def unpack(zip_path, dest):
    shutil.rmtree(dest, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(dest)


def test_zip(args, wine):
    names = zip_names(args.zip)
    top = os.path.basename(args.zip)[:-len(".zip")]
    expect(all(n.startswith(top + "/") for n in names),
           f"the zip holds files outside its folder {top}/")
    inside = {n[len(top) + 1:] for n in names}
    for wanted in ("veltrano.exe", "veltrano-render.exe", "README.txt", "LICENSE.txt",
                   "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll",
                   # the licences of the DLLs beside our own
                   "licences/Qt.txt", "licences/libpng.txt", "licences/zlib.txt",
                   "licences/libjpeg-turbo.txt", "licences/libwebp.txt", "licences/libdeflate.txt",
                   "licences/GCC-run-time.txt", "licences/winpthreads.txt",
                   "licences/LittleCMS.txt", "licences/libexif.txt", "licences/FreeType.txt",
                   "licences/OpenJPEG.txt", "licences/Poppler.txt", "licences/libde265.txt",
                   "licences/dav1d.txt", "licences/libheif.txt", "licences/GPL-3.txt"):
        expect(wanted in inside, f"the zip has no {wanted}")
    unpacked = os.path.join(args.work, "unpacked")
    unpack(args.zip, unpacked)
    exe_dir = wine.windows(os.path.join(unpacked, top))

    t = time.monotonic()
    r = wine.run([exe_dir + "\\veltrano-render.exe", "--version"], timeout=120)
    step(f"veltrano-render --version: exit {r.returncode if r else '-'}, "
         f"{time.monotonic() - t:.1f} s")
    if r:
        out = r.stdout.decode(errors="replace")
        expect(r.returncode == 0 and args.version in out,
               f"veltrano-render --version: exit {r.returncode} (53: a DLL is missing), {out!r}")
    render_once(wine, exe_dir, "zip-shot.png")
    window_opens(wine, exe_dir, args.product)


def reg_query(wine, key):
    r = wine.run(["reg", "query", key], timeout=60)
    if not r or r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", line)
        if m:
            values[m.group(1)] = m.group(3)
    return values


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, n), folder)
                  for root, dirs, files in os.walk(folder) for n in files + dirs)


def install(wine, args, attempt, options):
    t = time.monotonic()
    # Through cmd, as an administrator types it: NSIS takes /D= only unquoted, and Wine would
    # quote an argument with a space in it.
    r = wine.run(["cmd", "/c", " ".join([wine.windows(args.setup), "/S"] + options)],
                 timeout=300)
    step(f"{attempt}: exit {r.returncode if r else '-'}, {time.monotonic() - t:.1f} s")
    return expect(r is not None and r.returncode == 0, f"the {attempt} failed")


def test_installer(args, wine):
    key = rf"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{args.product}"
    program_files, appdata, program_data = wine.expand("ProgramW6432", "APPDATA", "ProgramData")
    default_dir = wine.unix(program_files + "\\" + args.product)
    chosen = "C:\\Apps\\" + args.product + " Test"  # a folder of the administrator's, with a space
    chosen_dir = wine.unix(chosen)
    data_dir = os.path.join(wine.unix(appdata), args.company, args.product)
    programs = wine.unix(program_data + r"\Microsoft\Windows\Start Menu\Programs")
    shortcut = os.path.join(programs, args.product + ".lnk")
    expect(not os.path.exists(default_dir) and not os.path.exists(chosen_dir) and
           reg_query(wine, key) is None, "the prefix already holds an installation")

    # The user's data, made as the window program would; the uninstaller must leave it.
    os.makedirs(data_dir, exist_ok=True)
    with open(os.path.join(data_dir, "settings.ini"), "w") as f:
        f.write("[user]\nkept=1\n")

    top = os.path.basename(args.zip)[:-len(".zip")]
    from_zip = sorted(n[len(top) + 1:] for n in zip_names(args.zip)) + ["Uninstall.exe"]

    def same_as_zip(folder, when):
        installed = sorted(os.path.relpath(os.path.join(root, n), folder)
                           for root, _, files in os.walk(folder) for n in files)
        expect(installed == sorted(from_zip),
               f"after the {when}, {folder} differs from the zip: only installed "
               f"{sorted(set(installed) - set(from_zip))}, only in the zip "
               f"{sorted(set(from_zip) - set(installed))}")
        return installed

    if not install(wine, args, "silent install", []):
        return
    same_as_zip(default_dir, "silent install")
    # Again into a folder of the administrator's choosing, as an update that moves it: the first
    # installation goes, through its own uninstaller, before the second comes.
    if not install(wine, args, "silent install into /D=" + chosen, ["/D=" + chosen]):
        return
    expect(not os.path.exists(default_dir),
           f"the first installation is still there: {files_under(default_dir)}")
    installed = same_as_zip(chosen_dir, "second install")
    expect(os.path.isfile(shortcut), f"no Start-menu shortcut {shortcut}")

    values = reg_query(wine, key) or {}
    wanted = {
        "DisplayName": args.product,
        "DisplayVersion": args.version,
        "Publisher": args.company,
        "DisplayIcon": chosen + "\\veltrano.exe,0",
        "InstallLocation": chosen,
        "UninstallString": f'"{chosen}\\Uninstall.exe"',
        "QuietUninstallString": f'"{chosen}\\Uninstall.exe" /S',
        "NoModify": "0x1",
        "NoRepair": "0x1",
    }
    for name, value in wanted.items():
        expect(values.get(name, "").lower() == value.lower(),
               f"uninstall entry {name} is {values.get(name)!r}, not {value!r}")
    size = int(values.get("EstimatedSize", "0"), 16)
    on_disk = sum(os.path.getsize(os.path.join(chosen_dir, n)) for n in installed) // 1024
    expect(on_disk * 0.9 <= size <= on_disk * 1.1,
           f"EstimatedSize {size} KB, the installed files take {on_disk} KB")
    step(f"uninstall entry: Publisher {values.get('Publisher')!r}, DisplayVersion "
         f"{values.get('DisplayVersion')!r}, EstimatedSize {size} KB")

    render_once(wine, chosen, "installed-shot.png")

    # A file of the user's in the program's folder: the uninstaller must not take it.
    with open(os.path.join(chosen_dir, "my notes.txt"), "w") as f:
        f.write("mine\n")
    # What QuietUninstallString runs: the uninstaller copies itself to the temporary folder,
    # starts that copy and returns at once; the copy does the work, so it is waited for.
    t = time.monotonic()
    r = wine.run([chosen + "\\Uninstall.exe", "/S"], timeout=120)
    finished = wine.wait_for_processes("~nsu", timeout=180)
    step(f"silent uninstall: exit {r.returncode if r else '-'}, done after "
         f"{time.monotonic() - t:.1f} s")
    expect(r is not None and r.returncode == 0 and finished, "the silent uninstall failed")
    expect(files_under(chosen_dir) == ["my notes.txt"],
           f"the installation folder holds {files_under(chosen_dir)}, not only the user's file")
    expect(not os.path.exists(shortcut), "the Start-menu shortcut is still there")
    expect(reg_query(wine, key) is None, "the uninstall entry is still in the registry")
    expect(os.path.isfile(os.path.join(data_dir, "settings.ini")),
           f"the user's data folder {data_dir} was not left alone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("zip", "installer"))
    parser.add_argument("--state", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--setup")
    parser.add_argument("--work", required=True)
    parser.add_argument("--product", default="Veltrano")
    parser.add_argument("--company", default="QUINTOR")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    wine = Wine(args.state, args.work)
    if args.what == "zip":
        test_zip(args, wine)
    else:
        test_installer(args, wine)
    step(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
