#!/usr/bin/env python3
"""Checks a built program: the PE kind for its processor, the GUI subsystem, and that it
imports only DLLs that every Windows installation carries in its system folder."""
import sys

import pefile

# DLLs the loader always takes from the system folder (known DLLs, or comctl32 through the
# manifest's side-by-side dependency). Anything else imported would be searched for beside the
# program first, where a planted copy could be loaded; such DLLs are loaded at run time instead.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll",
    "setupapi.dll", "advapi32.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll", "comdlg32.dll",
}
MACHINES = {"x86": (0x14C, "PE32"), "x86_64": (0x8664, "PE32+")}


def main():
    path, processor = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    failures = []
    machine, kind = MACHINES[processor]
    if pe.FILE_HEADER.Machine != machine:
        failures.append(f"machine 0x{pe.FILE_HEADER.Machine:x}, expected 0x{machine:x} ({kind})")
    magic = pe.OPTIONAL_HEADER.Magic
    if (kind == "PE32") != (magic == 0x10B):
        failures.append(f"optional header magic 0x{magic:x} is not {kind}")
    if pe.OPTIONAL_HEADER.Subsystem != 2:
        failures.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected 2 (Windows GUI)")
    imports = sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    foreign = [d for d in imports if d not in SYSTEM_DLLS]
    if foreign:
        failures.append("imports DLLs outside the system folder: " + ", ".join(foreign))
    print(f"{path}: {kind}, imports {', '.join(imports)}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
