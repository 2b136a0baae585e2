#!/usr/bin/python3
"""Reads the Windows module with an independent PE reader (Debian's pefile)
and checks what a host and a user's machine see: a 64-bit DLL whose export
table names it PelkoCRT.aex and holds exactly the two undecorated entry
points, imports from system DLLs only (no MinGW runtime to ship beside it),
and the property list as resource PiPL 16000 with the bytes of the Linux
build's PelkoCRT.pipl. Programs given with --program are checked for their
imports only."""
import argparse
import sys

import pefile

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
ENTRY_POINTS = {"PluginDataEntryFunction2", "EffectMain"}
PIPL_ID = 16000

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def imports(pe):
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def check_imports(path, pe):
    dlls = imports(pe)
    check(dlls, f"{path}: imports nothing at all")
    extra = sorted(dlls - SYSTEM_DLLS)
    check(not extra, f"{path}: imports {', '.join(extra)} besides the system DLLs")
    return dlls


def check_module(path, pipl_path):
    pe = pefile.PE(path)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], f"{path}: not x86-64")
    check(pe.is_dll(), f"{path}: not a DLL")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, f"{path}: no export table")
    if exports is not None:
        name = pe.get_string_at_rva(exports.struct.Name).decode()
        check(name == "PelkoCRT.aex", f"{path}: export table names the module {name!r}")
        names = [s.name.decode() if s.name else f"(ordinal {s.ordinal})" for s in exports.symbols]
        check(sorted(names) == sorted(ENTRY_POINTS), f"{path}: exports {names}")
        check(all(not s.forwarder for s in exports.symbols), f"{path}: forwarded exports")

    dlls = check_imports(path, pe)

    resource = None
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in root.entries if root else []:
        # Resource type names are case-insensitive; compilers store "PIPL".
        if rtype.name is None or str(rtype.name).upper() != "PIPL":
            continue
        for rid in rtype.directory.entries:
            if rid.id != PIPL_ID:
                continue
            for lang in rid.directory.entries:
                d = lang.data.struct
                resource = pe.get_data(d.OffsetToData, d.Size)
    check(resource is not None, f"{path}: no PiPL resource {PIPL_ID}")
    with open(pipl_path, "rb") as f:
        pipl = f.read()
    if resource is not None:
        check(resource == pipl, f"{path}: PiPL resource ({len(resource)} bytes) differs from {pipl_path} ({len(pipl)} bytes)")
    print(f"{path}: exports {sorted(ENTRY_POINTS)} as PelkoCRT.aex, imports {sorted(dlls)}, "
          f"PiPL {PIPL_ID}: {len(pipl)} bytes")


OFX_ENTRY_POINTS = {"OfxGetNumberOfPlugins", "OfxGetPlugin"}


def check_ofx(path):
    """The image-effect plug-in binary: a 64-bit DLL exporting exactly the
    standard's two entry points, importing system DLLs only."""
    pe = pefile.PE(path)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], f"{path}: not x86-64")
    check(pe.is_dll(), f"{path}: not a DLL")
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, f"{path}: no export table")
    if exports is not None:
        names = [s.name.decode() if s.name else f"(ordinal {s.ordinal})" for s in exports.symbols]
        check(sorted(names) == sorted(OFX_ENTRY_POINTS), f"{path}: exports {names}")
    print(f"{path}: exports {sorted(OFX_ENTRY_POINTS)}, imports {sorted(check_imports(path, pe))}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("module")
    ap.add_argument("pipl", help="the Linux build's PelkoCRT.pipl")
    ap.add_argument("--program", action="append", default=[])
    ap.add_argument("--ofx", action="append", default=[], help="an image-effect plug-in binary (.ofx)")
    a = ap.parse_args()
    check_module(a.module, a.pipl)
    for binary in a.ofx:
        check_ofx(binary)
    for program in a.program:
        pe = pefile.PE(program)
        print(f"{program}: imports {sorted(check_imports(program, pe))}")
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
