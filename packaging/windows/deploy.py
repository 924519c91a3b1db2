#!/usr/bin/env python3
"""Puts Windows programs in a folder with every DLL they load, so the folder runs on its own.

    deploy.py --dest DIR --search DIR [--search DIR ...] --system-libs DIR
              [--plugin-root DIR --plugin SUB/NAME.dll ...] [--strip PROGRAM] EXE...

The DLL set is read from the programs' own import tables (and those of the Qt plugins named),
followed through every DLL found, so it cannot fall behind what the build links. A DLL is taken
from the first --search folder that has it. One that no folder has must be part of Windows: an
API set contract (api-ms-win-*, ext-ms-win-*, which the loader resolves itself) or a DLL for which
the cross-compiler has an import library in --system-libs (lib<name>.a). Anything else stops the
build, as does a DLL that is not x86-64. DEST is emptied first, so nothing stale survives.
"""

import argparse
import os
import shutil
import subprocess
import sys

import pefile

AMD64 = 0x8664


def fail(message):
    sys.exit(f"deploy: {message}")


def imports_of(path):
    """The DLL names a PE file imports, directly or delay-loaded, as written."""
    pe = pefile.PE(path, fast_load=True)
    if pe.FILE_HEADER.Machine != AMD64:
        fail(f"{path} is not an x86-64 program or DLL (machine 0x{pe.FILE_HEADER.Machine:04x})")
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
    ])
    names = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(
            pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        names.append(entry.dll.decode("ascii"))
    pe.close()
    return names


def folder_index(folder):
    """Lower-case file name -> path, for the case-blind lookup Windows does."""
    try:
        return {n.lower(): os.path.join(folder, n) for n in os.listdir(folder)}
    except FileNotFoundError:
        fail(f"search folder {folder} does not exist")


def is_windows_dll(name, system_libs):
    lower = name.lower()
    if lower.startswith(("api-ms-win-", "ext-ms-win-")):
        return True
    return lower.endswith(".dll") and f"lib{lower[:-4]}.a" in system_libs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dest", required=True)
    parser.add_argument("--search", action="append", required=True)
    parser.add_argument("--system-libs", required=True)
    parser.add_argument("--plugin-root")
    parser.add_argument("--plugin", action="append", default=[])
    parser.add_argument("--strip")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    indexes = [folder_index(d) for d in args.search]
    system_libs = set(folder_index(args.system_libs))

    # What goes where (relative to DEST), and who asked for each DLL, for the error message.
    wanted = {}
    for exe in args.programs:
        wanted[os.path.basename(exe)] = exe
    for plugin in args.plugin:
        if not args.plugin_root:
            fail("--plugin needs --plugin-root")
        source = os.path.join(args.plugin_root, plugin)
        if not os.path.isfile(source):
            fail(f"Qt plugin {plugin} is not in {args.plugin_root}")
        wanted[plugin] = source

    queue = list(wanted.items())
    shipped = {os.path.basename(rel).lower() for rel in wanted}
    while queue:
        rel, source = queue.pop(0)
        for dll in imports_of(source):
            lower = dll.lower()
            if lower in shipped:
                continue
            found = next((index[lower] for index in indexes if lower in index), None)
            if found is None:
                if is_windows_dll(dll, system_libs):
                    continue
                fail(f"{rel} imports {dll}, which is in none of {', '.join(args.search)}"
                     " and is not part of Windows")
            shipped.add(lower)
            wanted[os.path.basename(found)] = found
            queue.append((os.path.basename(found), found))

    shutil.rmtree(args.dest, ignore_errors=True)
    for rel, source in sorted(wanted.items()):
        target = os.path.join(args.dest, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        if args.strip:
            # Symbols and debug sections: the loader never reads them, and they are a third of
            # the bytes.
            subprocess.run([args.strip, "--strip-all", target], check=True)
        print(f"deploy: {rel} <- {source}")


if __name__ == "__main__":
    main()
