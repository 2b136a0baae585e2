#!/usr/bin/env python3
"""Every include in plugin/ points down the layers and is rooted at plugin/.

A folder may include its own headers and those of the folders below it, as
"folder/file.h". The host API is visible to the folders that exchange data
with the host only. With --plant, the check runs on a copy of the tree with
known faults planted and must report exactly those: a check that finds
nothing proves nothing.
"""
import os
import re
import shutil
import sys
import tempfile

# Bottom first. A folder sees itself and everything before it.
LAYERS = ["base", "resources", "controls", "pixels", "engine", "signal", "tube", "render", "shell"]
SEES_HOST_API = {"controls", "pixels", "render", "shell"}
# Shells for other hosts sit beside the host API's render driver and shell:
# they see the folders up to the one named, and nothing includes them.
SIDE_SHELLS = {"frei0r": "tube", "ofx": "tube"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def check(plugin_dir, hostapi_dir):
    host_headers = set(os.listdir(hostapi_dir))
    plugin_headers = {}
    for layer in LAYERS + list(SIDE_SHELLS):
        folder = os.path.join(plugin_dir, layer)
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            plugin_headers.setdefault(name, layer)
    faults = []
    for top in sorted(os.listdir(plugin_dir)):
        folder = os.path.join(plugin_dir, top)
        if not os.path.isdir(folder):
            continue
        if top not in LAYERS and top not in SIDE_SHELLS:
            faults.append(f"{top}/: a folder outside the layers")
            continue
        rank = LAYERS.index(SIDE_SHELLS.get(top, top))
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = f"{top}/{name}"
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                parts = included.split("/")
                if parts[0] in (".", ".."):
                    faults.append(f'{path}: "{included}" is relative; include it from plugin/')
                elif len(parts) == 1:
                    if included in host_headers:
                        if top not in SEES_HOST_API:
                            faults.append(f'{path}: "{included}" is the host API, which {top}/ must not see')
                    elif included in plugin_headers:
                        faults.append(f'{path}: "{included}" is not rooted; write "{plugin_headers[included]}/{included}"')
                elif parts[0] in LAYERS and LAYERS.index(parts[0]) > rank:
                    faults.append(f'{path}: "{included}" runs up from {top}/ to {parts[0]}/')
                elif parts[0] in SIDE_SHELLS and parts[0] != top:
                    faults.append(f'{path}: "{included}" reaches into the {parts[0]}/ shell')
    return faults


def plant(plugin_dir, hostapi_dir):
    """Copies the tree, plants one fault of each kind, returns the check's findings."""
    planted = {
        "engine/planted_up.h": '#include "signal/field_signal.h"\n',
        "tube/planted_relative.h": '#include "../engine/crt_engine.h"\n',
        "signal/planted_bare.h": '#include "crt_engine.h"\n',
        "signal/planted_host.h": '#include "AE_Effect.h"\n',
        "frei0r/planted_host.h": '#include "render/smart_render.h"\n',
    }
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "plugin")
        shutil.copytree(plugin_dir, copy)
        for rel, text in planted.items():
            with open(os.path.join(copy, rel), "w", encoding="utf-8") as f:
                f.write(text)
        faults = check(copy, hostapi_dir)
    found = {fault.split(":")[0] for fault in faults}
    ok = found == set(planted) and len(faults) == len(planted)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} faults found, {len(planted)} planted: {'as expected' if ok else 'WRONG'}")
    return 0 if ok else 1


def main(argv):
    args = [a for a in argv[1:] if a != "--plant"]
    if len(args) != 2:
        print("usage: check_layers.py [--plant] PLUGIN_DIR HOSTAPI_DIR", file=sys.stderr)
        return 2
    if "--plant" in argv:
        return plant(*args)
    faults = check(*args)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include faults in {args[0]}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
