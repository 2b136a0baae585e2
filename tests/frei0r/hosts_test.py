#!/usr/bin/env python3
"""The frei0r filter inside real hosts: ffmpeg's frei0r filter and MLT's melt
render a small clip with cuts, and their frames must be bit-identical to
pelko-crt's render of the same clip with "Hit before a cut" at 0 (frei0r
hosts give no frames ahead). Every picture is compared as raw RGBA frames;
the clip is stored as lossless RGB, so no colour conversion happens on the
way in or out.

Cases: identical (the effect's defaults), controls (a table of presets and
controls set through each host), seek (melt rendering from the middle, twice).
Exit 77 (skipped) when a host lacks frei0r support.
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys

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
    return bad


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["identical", "controls", "seek"])
    p.add_argument("--module-dir", required=True)
    p.add_argument("--pelko-crt", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    env = dict(os.environ, FREI0R_PATH=os.path.abspath(a.module_dir), SDL_VIDEODRIVER="dummy",
               LADSPA_PATH=a.work)
    check_hosts(env)
    bad = {"identical": case_identical, "controls": case_controls, "seek": case_seek}[a.case](a, env)
    for line in bad:
        print("FAIL " + line)
    if bad:
        sys.exit(1)
    print("frei0r in ffmpeg and melt: %s passed" % a.case)
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
