#!/usr/bin/env bash
# glitch-frames.sh PELKO_HOST PELKO_CRT WORKDIR PRESETS OUTSIDE INSIDE:
# writes pelko-host's test clip as images, asks pelko-crt's timeline where
# the glitches fall for each preset, and fails unless every frame of OUTSIDE
# shows no glitch and every frame of INSIDE shows one. All three are comma
# lists.
set -eu
host=$1 crt=$2 work=$3 presets=$4 outside=$5 inside=$6
rm -rf "$work"
mkdir -p "$work"
"$host" frames --frames 0-47 --out "$work/clip.##.ppm"
# pelko-crt reads image sequences in the formats of stills; PNG is one.
ffmpeg -nostdin -loglevel error -i "$work/clip.%02d.ppm" -start_number 0 "$work/clip.%02d.png"
status=0
for p in ${presets//,/ }; do
  "$crt" timeline "$work/clip.##.png" --frames 0-47 --preset "$p" --json -q >"$work/timeline-$p.json"
  python3 - "$work/timeline-$p.json" "$p" "$outside" "$inside" <<'PY' || status=1
import json, sys
path, preset, outside, inside = sys.argv[1:]
frames = {f["frame"]: f for f in json.load(open(path))["frames"]}
def glitch(n):
    f = frames[n]
    return f["visible"] or f["darkBars"] or f["rewindBars"] > 0
bad = [f"frame {n} shows a glitch" for n in map(int, outside.split(",")) if glitch(n)]
bad += [f"frame {n} shows no glitch" for n in map(int, inside.split(",")) if not glitch(n)]
line = "".join("G" if glitch(n) else "." for n in sorted(frames))
print(f"preset {preset}: {line}")
for b in bad:
    print(f"preset {preset}: {b}")
sys.exit(1 if bad else 0)
PY
done
exit $status
