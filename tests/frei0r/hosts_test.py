#!/usr/bin/env python3
"""The frei0r filter inside real hosts: ffmpeg's frei0r filter and MLT's melt
render a small clip with cuts, and their frames must be bit-identical to
pelko-crt's render of the same clip with "Hit before a cut" at 0 (frei0r
hosts give no frames ahead). Every picture is compared as raw RGBA frames;
the clip is stored as lossless RGB, so no colour conversion happens on the
way in or out.

Cases: identical (the effect's defaults), controls (a table of presets and
controls set through each host), seek (melt rendering from the middle, twice,
and against the full render), kdenlive and shotcut (project files as the two
editors write them with the filter's panels, rendered by melt), parallel
(melt's parallel processing is said on stderr, never silently).
Exit 77 (skipped) when a host lacks frei0r support.
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

W, H, RATE = 160, 120, 25
FRAME_BYTES = W * H * 4


def run(cmd, env=None, what=None):
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit("%s failed (exit %d): %s\n%s" % (what or cmd[0], r.returncode, " ".join(cmd),
                                                  r.stderr.decode(errors="replace")[-3000:]))
    return r


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(77)


def check_hosts(env):
    filters = subprocess.run(["ffmpeg", "-hide_banner", "-filters"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.decode()
    if not re.search(r"^\s*\S+\s+frei0r\s", filters, re.M):
        skip("this ffmpeg has no frei0r filter")
    if shutil.which("melt") is None:
        skip("melt is not installed")
    melt = subprocess.run(["melt", "-query", "filters"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=env).stdout.decode()
    if "frei0r.pelko_crt" not in melt:
        skip("melt lists no frei0r.pelko_crt (MLT without its frei0r module?)")


FIRST_CUT = 12


def make_clip(path, frames=40):
    """Four shots (cuts at 12, 22 and 30), 8-bit RGB, lossless."""
    shots = [("testsrc2", FIRST_CUT), ("smptebars", 10), ("mandelbrot", 8), ("testsrc", frames - 30)]
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    for src, n in shots:
        cmd += ["-f", "lavfi", "-i", "%s=s=%dx%d:r=%d,trim=end_frame=%d" % (src, W, H, RATE, n)]
    graph = "".join("[%d:v]format=rgb24[s%d];" % (i, i) for i in range(len(shots)))
    graph += "".join("[s%d]" % i for i in range(len(shots)))
    graph += "concat=n=%d:v=1:a=0,setpts=N/%d/TB" % (len(shots), RATE)
    run(cmd + ["-filter_complex", graph, "-c:v", "ffv1", "-pix_fmt", "bgr0", path], what="making the clip")


def decode(path, out):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", out],
        what="decoding " + path)
    with open(out, "rb") as f:
        return f.read()


def frames_of(data):
    return [data[i:i + FRAME_BYTES] for i in range(0, len(data), FRAME_BYTES)]


def compare(name, got, want):
    """Frame by frame; returns a list of failure lines."""
    g, w = frames_of(got), frames_of(want)
    if len(got) % FRAME_BYTES or len(g) != len(w):
        return ["%s: %d bytes (%d frames), pelko-crt wrote %d frames" % (name, len(got), len(g), len(w))]
    bad = []
    for k, (a, b) in enumerate(zip(g, w)):
        if a != b:
            diff = sum(1 for i in range(0, FRAME_BYTES) if a[i] != b[i])
            first = next(i for i in range(FRAME_BYTES) if a[i] != b[i])
            bad.append("%s: frame %d differs from pelko-crt in %d bytes (first at pixel %d, channel %d: %d, not %d)"
                       % (name, k, diff, first // 4, first % 4, a[first], b[first]))
    return bad


class Module:
    """The filter's parameter table, read through its own entry points."""

    class ParamInfo(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]

    class PluginInfo(ctypes.Structure):
        _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                    ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int),
                    ("major_version", ctypes.c_int), ("minor_version", ctypes.c_int),
                    ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.f0r_init()
        info = Module.PluginInfo()
        lib.f0r_get_plugin_info(ctypes.byref(info))
        self.names = []
        for i in range(info.num_params):
            p = Module.ParamInfo()
            lib.f0r_get_param_info(ctypes.byref(p), i)
            self.names.append(p.name.decode())


def control_ranges(pelko_crt):
    """key, display name, min, max of every slider, as pelko-crt lists them."""
    out = run([pelko_crt, "params"], what="pelko-crt params").stdout.decode()
    ranges = {}
    for line in out.splitlines():
        m = re.match(r'\s*\d+\s+\d+\s+slider\s+(\w+)\s+"([^"]+)"\s+(-?[\d.]+)\.\.(-?[\d.]+),', line)
        if m:
            ranges[m.group(2)] = (m.group(1), float(m.group(3)), float(m.group(4)))
    return ranges


def ffmpeg_render(clip, params, out, env, frames):
    vf = "frei0r=pelko_crt" + (":" + "|".join(params) if params else "")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-frames:v", str(frames), "-vf", vf,
         "-f", "rawvideo", "-pix_fmt", "rgba", out], env=env, what="ffmpeg with frei0r=pelko_crt")
    with open(out, "rb") as f:
        return f.read()


def melt_render(work, clip, props, out, env, inout=None):
    profile = os.path.join(work, "profile")
    with open(profile, "w") as f:
        f.write("description=test\nframe_rate_num=%d\nframe_rate_den=1\nwidth=%d\nheight=%d\nprogressive=1\n"
                "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%d\ndisplay_aspect_den=%d\n"
                "colorspace=601\n" % (RATE, W, H, W, H))
    nut = out + ".nut"
    cmd = ["melt", "-silent", "-profile", profile, clip]
    if inout:
        cmd += ["in=%d" % inout[0], "out=%d" % inout[1]]
    cmd += ["-filter", "frei0r.pelko_crt"] + ["%s=%s" % kv for kv in props]
    cmd += ["-consumer", "avformat:" + nut, "vcodec=rawvideo", "pix_fmt=rgba", "an=1", "real_time=-1"]
    run(cmd, env=env, what="melt with frei0r.pelko_crt")
    return decode(nut, out)


def pelko_render(pelko_crt, clip, args, work, name, frames):
    out = os.path.join(work, name + ".mkv")
    run([pelko_crt, "render", clip, "-o", out, "-y", "-q", "--frames", "0-%d" % (frames - 1), "--set", "gPre=0"]
        + args, what="pelko-crt render")
    return decode(out, os.path.join(work, name + ".rgba"))


def case_identical(a, env):
    clip = os.path.join(a.work, "clip.mkv")
    make_clip(clip)
    source = decode(clip, os.path.join(a.work, "clip.rgba"))
    want = pelko_render(a.pelko_crt, clip, [], a.work, "pelko", 40)
    assert len(want) == 40 * FRAME_BYTES, "pelko-crt wrote %d bytes" % len(want)
    assert want != source, "pelko-crt's render is the clip itself"
    bad = compare("ffmpeg", ffmpeg_render(clip, [], os.path.join(a.work, "ffmpeg.rgba"), env, 40), want)
    bad += compare("melt", melt_render(a.work, clip, [], os.path.join(a.work, "melt.rgba"), env), want)
    return bad


def case_controls(a, env):
    frames = 16
    clip = os.path.join(a.work, "clip.mkv")
    make_clip(clip)
    names = Module(os.path.join(a.module_dir, "pelko_crt.so")).names
    ranges = control_ranges(a.pelko_crt)
    # Each row: the preset, then controls as frei0r numbers 0..1, and the
    # frames rendered. ffmpeg takes values by position, so a row gives every
    # parameter up to its last one; rows marked melt-only reach parameters
    # too far along for that. A morph blends "Hit before a cut" too, toward
    # the preset's value (never 0), so pelko-crt cannot render a morph
    # without it: that row stops before any cut lies five frames ahead.
    before_look_ahead = FIRST_CUT - 5
    table = [
        ("a preset alone", [("Preset", "13")], frames, False),
        ("a preset by name and two controls",
         [("Preset", "Arcade"), ("Glitch strength", 0.5), ("Glitch frequency", 1.0)], frames, False),
        ("four controls", [("Preset", "2"), ("Glitch strength", 1.0), ("Glitch frequency", 0.5),
                           ("Quality (lines)", 0.25), ("Afterimage", 0.75)], frames, False),
        ("controls over a preset", [("Preset", "Meltdown"), ("Glitch strength", 0.25), ("Glitch frequency", 0.75),
                                    ("Quality (lines)", 0.5), ("Afterimage", 0.0), ("Exposure", 0.5),
                                    ("Variation (seed)", 0.125)], frames, False),
        ("a morph", [("Preset", "Pelko"), ("Morph", 0.5), ("Morph to", "Security cam"), ("Noise", 0.8)],
         before_look_ahead, True),
    ]
    plain = pelko_render(a.pelko_crt, clip, [], a.work, "plain", frames)
    bad = []
    seen = [plain]
    for k, (title, values, frames, melt_only) in enumerate(table):
        args = []
        for name, x in values:
            if name == "Preset":
                args += ["--preset", x]
            elif name == "Morph to":
                args += ["--morph-to", x]
            elif name == "Morph":
                args += ["--morph", repr(x * 100.0)]
            else:
                key, lo, hi = ranges[name]
                args += ["--set", "%s=%r" % (key, lo + x * (hi - lo))]
        want = pelko_render(a.pelko_crt, clip, args, a.work, "case%d" % k, frames)
        if any(want == other[:len(want)] for other in seen):
            bad.append("%s: pelko-crt renders it as another row or the defaults: the row tests nothing" % title)
        seen.append(want)
        if not melt_only:
            index = [names.index(n) for n, _ in values]
            assert index == list(range(len(values))), "%s: not the leading parameters %s" % (title, names[:8])
            got = ffmpeg_render(clip, [str(x) for _, x in values], os.path.join(a.work, "ff%d.rgba" % k), env, frames)
            bad += compare("ffmpeg, " + title, got, want)
        got = melt_render(a.work, clip, values, os.path.join(a.work, "melt%d.rgba" % k), env, (0, frames - 1))
        bad += compare("melt, " + title, got, want)
    return bad


def case_seek(a, env):
    clip = os.path.join(a.work, "clip.mkv")
    make_clip(clip)
    first = melt_render(a.work, clip, [("Glitch frequency", 1.0)], os.path.join(a.work, "seek1.rgba"), env, (20, 35))
    second = melt_render(a.work, clip, [("Glitch frequency", 1.0)], os.path.join(a.work, "seek2.rgba"), env, (20, 35))
    source = frames_of(decode(clip, os.path.join(a.work, "clip.rgba")))[20:36]
    bad = []
    if len(first) != 16 * FRAME_BYTES:
        bad.append("melt from frame 20 to 35 wrote %d bytes, not 16 frames" % len(first))
    if first != second:
        bad.append("two melt renders from the middle differ")
    if frames_of(first) == source:
        bad.append("melt from the middle passed the clip through unchanged")
    # A seek: a project whose filter sits on the track, rendered from frame
    # 50 on (melt in=), so the filter's first time is 2 s. Cuts are the
    # only glitches (no chance ones), each 8 frames long; the last is at 30.
    # The frames the filter was never shown must not look like a cut (from
    # black, say) and start a glitch the full render lacks: every frame
    # that differs from the same render without glitches must differ in the
    # full render too. Once the six frames of pixels a frame reads were all
    # shown, each frame is the full render's own.
    long_clip = os.path.join(a.work, "long.mkv")
    make_clip(long_clip, frames=80)
    props = [("Glitch frequency", 0.0), ("Length (frames)", (8 - 1) / 47.0)]
    renders = {}
    for name, extra, inout in (("full", [], (0, 69)), ("full-off", [("Glitch strength", 0.0)], (0, 69)),
                               ("seek", [], (50, 69)), ("seek-off", [("Glitch strength", 0.0)], (50, 69))):
        path = os.path.join(a.work, name + ".mlt")
        track_project(path, long_clip, 80, props + extra)
        renders[name] = frames_of(melt_project(path, os.path.join(a.work, name + ".rgba"), env, inout))
    full, seek = renders["full"], renders["seek"]
    full_glitch = {k for k in range(70) if full[k] != renders["full-off"][k]}
    seek_glitch = {k + 50 for k in range(20) if seek[k] != renders["seek-off"][k]}
    if not {12, 22, 30} <= full_glitch:
        bad.append("the full render shows no glitch at the cuts (frames %s): the case tests nothing"
                   % sorted(full_glitch))
    if seek_glitch - full_glitch:
        bad.append("melt from frame 50 starts glitches the full render lacks at frames %s"
                   % sorted(seek_glitch - full_glitch))
    for k in range(56, 70):
        if seek[k - 50] != full[k]:
            bad.append("melt from frame 50: frame %d differs from the full render" % k)
    return bad


# What an editor writes for the filter: every parameter its panel shows, at
# the panel's values. The panel is the generated Kdenlive description.
def panel_defaults(panels):
    props = []
    for p in ET.parse(os.path.join(panels, "frei0r_pelko_crt.xml")).getroot().findall("parameter"):
        props.append((p.get("name"), p.get("default")))
    return props


def kdenlive_animated(panels):
    """The parameters Kdenlive keyframes: it writes them as keyframe text
    even when they hold one value."""
    return {p.get("name") for p in ET.parse(os.path.join(panels, "frei0r_pelko_crt.xml")).getroot()
            .findall("parameter") if p.get("type") == "animated"}


def project(path, clip, frames, filter_props, editor):
    """An MLT project of one clip with the filter on it, laid out as the
    editor saves its own: Kdenlive a .kdenlive file with the filter on the
    timeline entry, Shotcut a .mlt file with the filter on the clip."""
    props = "".join("      <property name=%s>%s</property>\n" % (quoteattr(k), escape(str(v)))
                    for k, v in filter_props)
    profile = ('  <profile description="test" width="%d" height="%d" progressive="1" sample_aspect_num="1" '
               'sample_aspect_den="1" display_aspect_num="%d" display_aspect_den="%d" frame_rate_num="%d" '
               'frame_rate_den="1" colorspace="601"/>\n' % (W, H, W, H, RATE))
    producer = ('  <producer id="producer0" in="0" out="%d">\n    <property name="resource">%s</property>\n'
                '    <property name="mlt_service">avformat</property>\n' % (frames - 1, escape(clip)))
    if editor == "kdenlive":
        text = ('<?xml version="1.0" encoding="utf-8"?>\n<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0">\n'
                + profile + producer + '    <property name="kdenlive:id">2</property>\n  </producer>\n'
                '  <playlist id="main_bin">\n    <property name="kdenlive:docproperties.version">1.04</property>\n'
                '    <entry producer="producer0" in="0" out="%d"/>\n  </playlist>\n'
                '  <playlist id="playlist0">\n    <entry producer="producer0" in="0" out="%d">\n'
                '      <property name="kdenlive:id">2</property>\n'
                '      <filter id="filter0">\n      <property name="mlt_service">frei0r.pelko_crt</property>\n'
                '      <property name="kdenlive_id">frei0r.pelko_crt</property>\n' % (frames - 1, frames - 1)
                + props + '      </filter>\n    </entry>\n  </playlist>\n'
                '  <tractor id="tractor0" in="0" out="%d">\n    <track producer="playlist0"/>\n  </tractor>\n'
                '</mlt>\n' % (frames - 1))
    else:
        text = ('<?xml version="1.0" standalone="no"?>\n<mlt LC_NUMERIC="C" version="7.12.0" '
                'title="Shotcut version 22.12.21" producer="main_bin">\n' + profile
                + '  <playlist id="main_bin">\n    <property name="xml_retain">1</property>\n  </playlist>\n'
                + producer + '    <property name="shotcut:caption">clip.mkv</property>\n'
                '    <filter id="filter0" out="%d">\n      <property name="mlt_service">frei0r.pelko_crt</property>\n'
                '      <property name="shotcut:filter">pelko_crt</property>\n' % (frames - 1)
                + props + '    </filter>\n  </producer>\n'
                '  <playlist id="playlist0">\n    <property name="shotcut:video">1</property>\n'
                '    <entry producer="producer0" in="0" out="%d"/>\n  </playlist>\n'
                '  <tractor id="tractor0" title="Shotcut version 22.12.21" in="0" out="%d">\n'
                '    <track producer="playlist0"/>\n  </tractor>\n</mlt>\n' % (frames - 1, frames - 1))
    with open(path, "w") as f:
        f.write(text)


def track_project(path, clip, frames, filter_props):
    """A project of one clip on a track, the filter on the track, so its
    times count from the project's start wherever a render begins."""
    props = "".join("      <property name=%s>%s</property>\n" % (quoteattr(k), escape(str(v)))
                    for k, v in filter_props)
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<mlt LC_NUMERIC="C">\n'
                '  <profile description="test" width="%d" height="%d" progressive="1" sample_aspect_num="1" '
                'sample_aspect_den="1" display_aspect_num="%d" display_aspect_den="%d" frame_rate_num="%d" '
                'frame_rate_den="1" colorspace="601"/>\n'
                '  <producer id="producer0" in="0" out="%d">\n    <property name="resource">%s</property>\n'
                '  </producer>\n  <playlist id="playlist0">\n    <entry producer="producer0" in="0" out="%d"/>\n'
                '    <filter id="filter0">\n      <property name="mlt_service">frei0r.pelko_crt</property>\n%s'
                '    </filter>\n  </playlist>\n  <tractor id="tractor0">\n    <track producer="playlist0"/>\n'
                '  </tractor>\n</mlt>\n' % (W, H, W, H, RATE, frames - 1, escape(clip), frames - 1, props))


def melt_project(path, out, env, inout=None):
    """Renders a project; inout = (first, last) renders only those frames of
    it, and every filter in it sees their own times: a seek."""
    nut = out + ".nut"
    cmd = ["melt", "-silent", path] + (["in=%d" % inout[0], "out=%d" % inout[1]] if inout else [])
    cmd += ["-consumer", "avformat:" + nut, "vcodec=rawvideo", "pix_fmt=rgba", "an=1", "real_time=-1"]
    run(cmd, env=env, what="melt " + os.path.basename(path))
    return decode(nut, out)


def editor_rows(a, editor):
    """(title, the panel's values over its defaults, pelko-crt's arguments)."""
    if editor == "kdenlive":
        base = panel_defaults(a.panels)
    else:
        # What Shotcut's panel sets on a new filter (ui.qml), read from the
        # generated file.
        ui = open(os.path.join(a.panels, "pelko_crt", "ui.qml")).read()
        names = eval(re.search(r"property var controlNames: (\[.*?\])\n", ui).group(1))
        markers = eval(re.search(r"property var markers: (\[.*?\])\n", ui).group(1))
        base = [("Control units", 1), ("Preset", "2 Pelko"), ("Trigger glitch", 0)] + list(zip(names, markers))
    def over(changes):
        d = dict(base)
        d.update(changes)
        return list(d.items())
    return [
        ("the panel as it opens", over({}), ["--preset", "2"]),
        ("Arcade picked", over({"Preset": "7 Arcade"}), ["--preset", "7"]),
        ("Meltdown picked and two controls moved",
         over({"Preset": "6 Meltdown", "Glitch strength": 0.5, "Quality (lines)": 300}),
         ["--preset", "6", "--set", "gAmt=0.5", "--set", "lines=300"]),
    ]


def case_editor(a, env, editor):
    frames = 16
    clip = os.path.join(a.work, "clip.mkv")
    make_clip(clip)
    bad = []
    outputs = []
    animated = kdenlive_animated(a.panels) if editor == "kdenlive" else set()
    for k, (title, props, args) in enumerate(editor_rows(a, editor)):
        path = os.path.join(a.work, "project%d.%s" % (k, "kdenlive" if editor == "kdenlive" else "mlt"))
        props = [(name, "00:00:00.000=%s" % v if name in animated else v) for name, v in props]
        project(path, clip, frames, props, editor)
        got = melt_project(path, os.path.join(a.work, "%s%d.rgba" % (editor, k)), env)
        want = pelko_render(a.pelko_crt, clip, args, a.work, "want%d" % k, frames)
        bad += compare("%s project, %s" % (editor, title), got, want)
        outputs.append(got)
    if outputs[0] == outputs[1]:
        bad.append("%s project: picking Arcade changed nothing" % editor)
    return bad


def case_kdenlive(a, env):
    return case_editor(a, env, "kdenlive")


def case_shotcut(a, env):
    return case_editor(a, env, "shotcut")


def case_parallel(a, env):
    """MLT's parallel processing hands each of its threads its own filter
    instance and only some of the frames; the filter says so on stderr, once,
    and a serial render says nothing. Which thread gets which frame is the
    scheduler's: on a busy machine one thread can take every frame, and that
    render is serial in all but name (the same pixels, rightly no warning).
    So a parallel run that says nothing must equal the serial render, and at
    least one of a few runs must really split the frames and say so."""
    clip = os.path.join(a.work, "clip.mkv")
    make_clip(clip)

    def render(real_time, attempt):
        nut = os.path.join(a.work, "parallel%s-%d.nut" % (real_time, attempt))
        r = subprocess.run(["melt", "-silent", clip, "-filter", "frei0r.pelko_crt", "-consumer", "avformat:" + nut,
                            "vcodec=rawvideo", "pix_fmt=rgba", "an=1", "real_time=" + real_time],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        if r.returncode:
            raise RuntimeError("melt real_time=%s failed: %s" % (real_time, r.stderr.decode(errors="replace")[-2000:]))
        said = [l for l in r.stderr.decode(errors="replace").splitlines() if "parallel processing" in l]
        return said, decode(nut, nut + ".rgba")

    try:
        said, serial = render("-1", 0)
        if said:
            return ["melt real_time=-1: %d warning lines, not 0: %s" % (len(said), said)]
        for attempt in range(1, 4):
            said, pixels = render("-2", attempt)
            if len(said) > 1:
                return ["melt real_time=-2: %d warning lines, not 1: %s" % (len(said), said)]
            if said:
                if not said[0].startswith("Pelko CRT: "):
                    return ["the warning names no effect: %s" % said[0]]
                return []
            if pixels != serial:
                return ["melt real_time=-2 rendered other pixels than a serial render and said nothing"]
        return ["melt real_time=-2 never split the frames over its threads in 3 runs"]
    except RuntimeError as e:
        return [str(e)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["identical", "controls", "seek", "kdenlive", "shotcut", "parallel"])
    p.add_argument("--panels", help="the folder the editor panels were written to")
    p.add_argument("--module-dir", required=True)
    p.add_argument("--pelko-crt", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    env = dict(os.environ, FREI0R_PATH=os.path.abspath(a.module_dir), SDL_VIDEODRIVER="dummy",
               LADSPA_PATH=a.work)
    check_hosts(env)
    bad = {"identical": case_identical, "controls": case_controls, "seek": case_seek, "kdenlive": case_kdenlive,
           "shotcut": case_shotcut, "parallel": case_parallel}[a.case](a, env)
    for line in bad:
        print("FAIL " + line)
    if bad:
        sys.exit(1)
    print("frei0r in ffmpeg and melt: %s passed" % a.case)
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
