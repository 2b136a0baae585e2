#!/usr/bin/env python3
"""The Kdenlive effect description and the Shotcut filter folder written at
build time: well-formed, every parameter by the index and name the filter
reports, every shown control in its real range with the value that follows
the preset as its default, and the preset list. The ranges and preset values
come from pelko-crt (the effect's own module), the parameter table from the
frei0r filter itself, so a panel that drifts from either fails here.

Usage: panels_test.py --panels DIR --module pelko_crt.so --pelko-crt PATH
"""
import argparse
import ast
import ctypes
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

F0R_PARAM_BOOL, F0R_PARAM_DOUBLE, F0R_PARAM_STRING = 0, 1, 4


class Filter:
    """The frei0r filter, opened and asked as a host asks it."""

    class ParamInfo(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]

    class PluginInfo(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                    ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int),
                    ("major_version", ctypes.c_int), ("minor_version", ctypes.c_int),
                    ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]

    def __init__(self, path):
        self.lib = lib = ctypes.CDLL(path)
        lib.f0r_init()
        lib.f0r_construct.restype = ctypes.c_void_p
        lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
        lib.f0r_destruct.argtypes = [ctypes.c_void_p]
        lib.f0r_set_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        lib.f0r_get_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        info = Filter.PluginInfo()
        lib.f0r_get_plugin_info(ctypes.byref(info))
        self.params = []  # (name, type)
        for i in range(info.num_params):
            p = Filter.ParamInfo()
            lib.f0r_get_param_info(ctypes.byref(p), i)
            self.params.append((p.name.decode(), p.type))
        self.names = [n for n, _ in self.params]

    def instance(self):
        return Instance(self)


class Instance:
    def __init__(self, f):
        self.f = f
        self.inst = f.lib.f0r_construct(16, 16)
        assert self.inst, "f0r_construct gave no instance"

    def set(self, name, value):
        i = self.f.names.index(name)
        if isinstance(value, str):
            keep = ctypes.c_char_p(value.encode())
            self.f.lib.f0r_set_param_value(self.inst, ctypes.byref(keep), i)
        else:
            v = ctypes.c_double(value)
            self.f.lib.f0r_set_param_value(self.inst, ctypes.byref(v), i)

    def get(self, name):
        v = ctypes.c_double(-12345)
        self.f.lib.f0r_get_param_value(self.inst, ctypes.byref(v), self.f.names.index(name))
        return v.value

    def close(self):
        self.f.lib.f0r_destruct(self.inst)


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if r.returncode:
        sys.exit("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return r.stdout.decode()


def effect_facts(pelko_crt):
    """Slider ranges by display name, the preset names, and each preset's
    values by display name, as the effect's own module lists them."""
    ranges = {}
    for line in run([pelko_crt, "params"]).splitlines():
        m = re.match(r'\s*\d+\s+\d+\s+slider\s+(\w+)\s+"([^"]+)"\s+(-?[\d.]+)\.\.(-?[\d.]+),', line)
        if m:
            ranges[m.group(2)] = (float(m.group(3)), float(m.group(4)))
    presets = [l.strip() for l in run([pelko_crt, "presets"]).splitlines() if re.match(r"^  \d+ ", l)]
    values = []
    for k in range(1, len(presets) + 1):
        row = {}
        for line in run([pelko_crt, "presets", str(k)]).splitlines():
            m = re.match(r'\s*\*?\s*\w+\s+"([^"]+)"\s+(\S+)$', line)
            if m:
                row[m.group(1)] = float(m.group(2))
        values.append(row)
    return ranges, presets, values


def check_kdenlive(path, f, ranges, presets, values):
    bad = []
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        return ["%s is not well-formed XML: %s" % (path, e)]
    if root.tag != "effect" or root.get("tag") != "frei0r.pelko_crt" or root.get("id") != "frei0r.pelko_crt":
        bad.append("root is <%s tag=%r id=%r>, not the effect frei0r.pelko_crt" % (root.tag, root.get("tag"),
                                                                                    root.get("id")))
    if root.findtext("name") != "Pelko CRT":
        bad.append("effect name %r" % root.findtext("name"))
    params = root.findall("parameter")
    names = [p.get("name") for p in params]
    # Every parameter the filter reports, in its order, but the two a panel
    # cannot use ("Hit before a cut": no frames ahead; "Frame rate": MLT's
    # times are seconds, found from their spacing).
    want = [n for n in f.names if n not in ("Hit before a cut", "Frame rate")]
    if names != want:
        bad.append("parameters %s, not the filter's %s" % (names, want))
    for p in params:
        name, kind = p.get("name"), p.get("type")
        if p.findtext("name") != name and kind != "fixed":
            bad.append("%s: shown as %r" % (name, p.findtext("name")))
        if name not in f.names:
            continue
        ftype = f.params[f.names.index(name)][1]
        if name in ("Preset", "Morph to"):
            items = p.get("paramlist", "").split(";")
            shown = (p.findtext("paramlistdisplay") or "").split(",")
            if kind != "list" or items != presets or shown != presets:
                bad.append("%s: %s list %s / %s, not the presets %s" % (name, kind, items, shown, presets))
            want_default = presets[1] if name == "Preset" else presets[2]
            if p.get("default") != want_default:
                bad.append("%s: default %r, not %r" % (name, p.get("default"), want_default))
        elif name == "Trigger glitch":
            if kind != "bool" or p.get("default") != "0" or ftype != F0R_PARAM_BOOL:
                bad.append("Trigger glitch: %s default %s" % (kind, p.get("default")))
        elif name == "Morph":
            if (kind, p.get("min"), p.get("max"), p.get("factor"), p.get("default")) != ("animated", "0", "100",
                                                                                          "100", "0"):
                bad.append("Morph: not 0..100 %% over the filter's 0..1: %s" % p.attrib)
        elif name == "Control units":
            if kind != "fixed" or p.get("default") != "1":
                bad.append("Control units: %s %s, not fixed on" % (kind, p.get("default")))
        else:
            if name not in ranges:
                bad.append("%s: no slider of the effect's own module has this name" % name)
                continue
            lo, hi = ranges[name]
            step = 10.0 ** -int(p.get("decimals", "0"))
            if kind != "animated" or ftype != F0R_PARAM_DOUBLE:
                bad.append("%s: %s, not keyframable" % (name, kind))
            if float(p.get("max")) != hi or p.get("factor") not in (None, "1"):
                bad.append("%s: max %s factor %s, not %g in its own units" % (name, p.get("max"), p.get("factor"),
                                                                              hi))
            low = float(p.get("min"))
            if p.get("default") != p.get("min") or not low < lo or not math.isclose(lo - low, step, rel_tol=1e-6):
                bad.append("%s: min %s default %s, not one step (%g) below %g" % (name, p.get("min"),
                                                                                  p.get("default"), step, lo))
    # The panel's own defaults, written to the filter as Kdenlive writes
    # them, render each preset's own values; a value in range stays.
    by_name = {p.get("name"): p for p in params}
    for k in (0, 6, 12):
        inst = f.instance()
        for p in params:
            if p.get("type") == "list":
                inst.set(p.get("name"), p.get("default"))
            elif p.get("name") in f.names:
                inst.set(p.get("name"), float(p.get("default")))
        inst.set("Preset", presets[k])
        for name, (lo, hi) in ranges.items():
            if name in by_name and name not in ("Morph",):
                got = inst.get(name)
                if not math.isclose(got, values[k][name], rel_tol=1e-12, abs_tol=1e-12):
                    bad.append("%s at the panel's default reads %r under %s, not the preset's %r"
                               % (name, got, presets[k], values[k][name]))
                inst.set(name, hi)
                if inst.get(name) != hi:
                    bad.append("%s set to %g in the panel reads %r" % (name, hi, inst.get(name)))
        inst.close()
    return bad


def strip_qml(text):
    """The text without comments and string contents, for the structure."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise ValueError("unterminated comment")
            i = j + 2
        elif c in "'\"":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\n":
                    raise ValueError("string broken by a line end at %d" % i)
                j += 2 if text[j] == "\\" else 1
            if j >= n:
                raise ValueError("unterminated string at %d" % i)
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check_qml_structure(name, text, root):
    bad = []
    try:
        plain = strip_qml(text)
    except ValueError as e:
        return ["%s: %s" % (name, e)]
    stack = []
    pairs = {")": "(", "]": "[", "}": "{"}
    for k, c in enumerate(plain):
        if c in "([{":
            stack.append(c)
        elif c in pairs:
            if not stack or stack.pop() != pairs[c]:
                return ["%s: unbalanced %r at %d" % (name, c, k)]
    if stack:
        bad.append("%s: %d brackets left open" % (name, len(stack)))
    lines = [l for l in plain.splitlines() if l.strip()]
    first = next(k for k, l in enumerate(lines) if not l.startswith("import "))
    if first == 0 or any(not re.match(r"import [\w.]+ \d+\.\d+( as \w+)?$", l) for l in lines[:first]):
        bad.append("%s: the imports %s" % (name, lines[:first]))
    if not re.match(re.escape(root) + r" \{$", lines[first]):
        bad.append("%s: root object %r, not %s" % (name, lines[first], root))
    if "threads" in text:
        bad.append("%s sets threads: MLT would cut the picture into strips, one instance each" % name)
    return bad


def qml_array(text, prop):
    m = re.search(r"property var %s: (\[.*?\])\n" % prop, text, re.S)
    return ast.literal_eval(m.group(1)) if m else None


def check_shotcut(folder, f, ranges, presets, values, kdenlive):
    bad = []
    meta = open(os.path.join(folder, "meta.qml")).read()
    ui = open(os.path.join(folder, "ui.qml")).read()
    bad += check_qml_structure("meta.qml", meta, "Metadata")
    bad += check_qml_structure("ui.qml", ui, "Shotcut.KeyframableFilter")
    if 'mlt_service: "frei0r.pelko_crt"' not in meta or 'qml: "ui.qml"' not in meta:
        bad.append("meta.qml names no frei0r.pelko_crt service or no ui.qml")
    # The main controls: those the filter reports between "Preset" and
    # "Trigger glitch" (the effect's own first group), but "Hit before a cut".
    main = [n for n in f.names[1:f.names.index("Trigger glitch")] if n != "Hit before a cut"]
    keyframed = re.findall(r"property: '([^']+)'", meta)
    if keyframed != main:
        bad.append("meta.qml keyframes %s, not the main controls %s" % (keyframed, main))
    for name, lo, hi in re.findall(r"property: '([^']+)'\n\s+isCurve: true\n\s+minimum: (\S+)\n\s+maximum: (\S+)",
                                   meta):
        if (float(lo), float(hi)) != ranges.get(name):
            bad.append("meta.qml: %s %s..%s, not %s" % (name, lo, hi, ranges.get(name)))
    if qml_array(ui, "presetNames") != presets:
        bad.append("ui.qml presets %s" % qml_array(ui, "presetNames"))
    controls = qml_array(ui, "controlNames")
    if controls != main:
        bad.append("ui.qml controls %s, not %s" % (controls, main))
        return bad
    mins, maxs, markers = qml_array(ui, "minimums"), qml_array(ui, "maximums"), qml_array(ui, "markers")
    table = qml_array(ui, "presetValues")
    for k, name in enumerate(controls):
        if (mins[k], maxs[k]) != ranges[name]:
            bad.append("ui.qml: %s %s..%s, not %s" % (name, mins[k], maxs[k], ranges[name]))
        if markers[k] != kdenlive.get(name):
            bad.append("ui.qml: %s follows the preset at %s, Kdenlive at %s" % (name, markers[k], kdenlive.get(name)))
        for p, row in enumerate(table):
            if not math.isclose(row[k], values[p][name], rel_tol=1e-12, abs_tol=1e-12):
                bad.append("ui.qml: preset %s shows %s at %r, not %r" % (presets[p], name, row[k], values[p][name]))
        if "onValueChanged: updateFilter('%s', value, keyframes%d, getPosition())" % (name, k) not in ui:
            bad.append("ui.qml: slider %d does not write %s" % (k, name))
    if len(table) != len(presets):
        bad.append("ui.qml: %d preset rows" % len(table))
    for prop, value in (("Control units", "1"), ("Preset", "presetNames[1]")):
        if "filter.set('%s', %s)" % (prop, value) not in ui:
            bad.append("ui.qml never sets %s to %s" % (prop, value))
    if "filter.set('Trigger glitch', checked ? 1 : 0)" not in ui:
        bad.append("ui.qml has no trigger")
    return bad


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--panels", required=True)
    a.add_argument("--module", required=True)
    a.add_argument("--pelko-crt", required=True)
    a = a.parse_args()
    f = Filter(a.module)
    ranges, presets, values = effect_facts(a.pelko_crt)
    if len(presets) != 16 or not ranges:
        sys.exit("pelko-crt lists %d presets and %d sliders" % (len(presets), len(ranges)))
    xml = os.path.join(a.panels, "frei0r_pelko_crt.xml")
    bad = check_kdenlive(xml, f, ranges, presets, values)
    try:
        kdenlive = {p.get("name"): float(p.get("min")) for p in ET.parse(xml).getroot().findall("parameter")
                    if p.get("min") is not None}
    except (ET.ParseError, ValueError):
        kdenlive = {}
    bad += check_shotcut(os.path.join(a.panels, "pelko_crt"), f, ranges, presets, values, kdenlive)
    for line in bad:
        print("FAIL " + line)
    if bad:
        sys.exit(1)
    print("the Kdenlive and Shotcut panels match the filter and the catalogue")


if __name__ == "__main__":
    main()
