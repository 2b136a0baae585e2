#!/usr/bin/env python3
"""check_fma.py OBJDUMP FILE...: disassembles each file (a module, a program
or an object) with OBJDUMP and fails when it holds a fused multiply-add.

A fused multiply-add rounds once where the source's multiply and add round
twice, so the same frame would come out with other bits on a CPU or a build
that fuses. The compiler only fuses when -ffp-contract=off is lost (or fast
maths comes in), which nothing else would notice on the machine at hand.

Prints, per file, the instructions read and every fused one with the
function it is in; exits 1 if any file has one, 2 if a file cannot be read.
"""
import re
import subprocess
import sys

# The fused forms by architecture, as objdump names the file format.
FUSED = {
    # FMA3, FMA4 and AVX-512 (vfmadd*, vfmsub*, vfnmadd*, vfnmsub*,
    # vfmaddsub*, vfmsubadd*) and the 4FMAPS forms.
    "x86-64": re.compile(r"^(v4?fn?m(add|sub)\w*|vfm(addsub|subadd)\w*)$"),
    # Scalar fmadd/fmsub/fnmadd/fnmsub, vector fmla/fmls (and the widening
    # fmlal/fmlsl), SVE's fmad/fmsb/fnmad/fnmsb/fnmla/fnmls, bfloat bfmla*.
    "aarch64": re.compile(r"^(fn?m(add|sub|ad|sb)|fn?ml[as]\w*|bfml\w*)$"),
}

FORMATS = [
    (re.compile(r"file format (elf64-x86-64|pei-x86-64|pe-x86-64)"), "x86-64"),
    (re.compile(r"file format elf64-(little|big)aarch64"), "aarch64"),
]

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+([a-z0-9.]+)")


def check(objdump, path):
    run = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", path], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"{path}: {objdump} failed: {run.stderr.strip()}")
        return None
    arch = None
    for pattern, name in FORMATS:
        if pattern.search(run.stdout):
            arch = name
            break
    if arch is None:
        print(f"{path}: not an x86-64 or aarch64 file")
        return None
    fused_form = FUSED[arch]
    function = "?"
    count = 0
    found = []
    for line in run.stdout.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
            continue
        m = INSTRUCTION.match(line)
        if not m:
            continue
        count += 1
        if fused_form.match(m.group(1)):
            found.append((m.group(1), function))
    if count == 0:
        print(f"{path}: no instructions found")
        return None
    if not found:
        print(f"{path} ({arch}): no fused multiply-add in {count} instructions")
        return 0
    print(f"{path} ({arch}): {len(found)} fused multiply-add(s) in {count} instructions")
    for mnemonic, function in found[:40]:
        print(f"  {mnemonic} in {function}")
    if len(found) > 40:
        print(f"  ... and {len(found) - 40} more")
    return len(found)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip())
        return 2
    objdump = argv[1]
    results = [check(objdump, path) for path in argv[2:]]
    if any(r is None for r in results):
        return 2
    return 1 if any(results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
