#!/usr/bin/env python3
"""Writes the installer's file list from the folder the zip is made of, so the installer holds the
same files and its uninstaller deletes exactly those (never a folder with whatever the user put
in it).

    nsis_files.py STAGE_DIR OUT.nsh

OUT.nsh defines VELTRANO_INSTALLED_KB (for "Apps & features") and two macros:
VELTRANO_INSTALL_FILES and VELTRANO_UNINSTALL_FILES.
"""

import os
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: nsis_files.py STAGE_DIR OUT.nsh")
    stage, out = sys.argv[1], sys.argv[2]
    files = []
    for root, dirs, names in os.walk(stage):
        dirs.sort()
        for name in sorted(names):
            files.append(os.path.relpath(os.path.join(root, name), stage))
    if not files:
        sys.exit(f"nsis_files: {stage} is empty")
    for rel in files:
        # NSIS expands $ and ends strings at quotes; no file of ours has either.
        if any(c in rel for c in '$"`\'\n'):
            sys.exit(f"nsis_files: {rel!r} cannot be named in an NSIS script")
    folders = sorted({os.path.dirname(rel) for rel in files if os.path.dirname(rel)},
                     key=lambda d: (-d.count("/"), d))
    total = sum(os.path.getsize(os.path.join(stage, rel)) for rel in files)

    def win(rel):
        return rel.replace("/", "\\")

    lines = [f"!define VELTRANO_INSTALLED_KB {(total + 1023) // 1024}", "",
             "!macro VELTRANO_INSTALL_FILES"]
    current = None
    for rel in files:
        folder = os.path.dirname(rel)
        if folder != current:
            lines.append(f'  SetOutPath "$INSTDIR{chr(92) + win(folder) if folder else ""}"')
            current = folder
        lines.append(f'  File "{os.path.abspath(os.path.join(stage, rel))}"')
    lines += ["!macroend", "", "!macro VELTRANO_UNINSTALL_FILES"]
    lines += [f'  Delete "$INSTDIR\\{win(rel)}"' for rel in files]
    lines += [f'  RMDir "$INSTDIR\\{win(folder)}"' for folder in folders]
    lines += ["!macroend", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
