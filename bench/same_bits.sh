#!/usr/bin/env bash
# bench/same_bits.sh BUILD OUT     renders the evidence set with BUILD into OUT
# bench/same_bits.sh --compare A B  compares two such folders: EXR by pixels
#                                   (zero tolerance), everything else by bytes
#
# For changes that must keep every bit: render the set with the build before
# the change and with the build after, then compare. The set covers pelko-crt
# at 8, 16 and 32 bits and downsample 1 and 2 with a glitch rate curve, a
# morph, triggers and two jobs; the timeline; pelko-host at three depths and
# downsample 1, 2 and 4; and the frei0r filter in ffmpeg.
set -euo pipefail
if [ "${1:-}" = --compare ]; then
  A=$2 B=$3 bad=0 n=0
  while read -r f; do
    n=$((n + 1))
    case $f in
      *.exr) idiff -fail 0 -failpercent 0 -warn 0 "$A/$f" "$B/$f" >/dev/null 2>&1 || { echo "differs: $f"; bad=$((bad + 1)); } ;;
      *) cmp -s "$A/$f" "$B/$f" || { echo "differs: $f"; bad=$((bad + 1)); } ;;
    esac
  done < <(cd "$A" && find . -type f ! -name clip.mkv | sort)
  echo "$n files compared, $bad differ"
  [ "$bad" = 0 ]
  exit
fi
[ $# = 2 ] || { sed -n '2,3p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd) out=$2
rm -rf "$out" && mkdir -p "$out"
clip=$out/clip.mkv
# Three scenes with two cuts, so cut glitches fire.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=160x120:r=25,trim=end_frame=14" \
  -f lavfi -i "smptebars=s=160x120:r=25,trim=end_frame=12" -f lavfi -i "mandelbrot=s=160x120:r=25,trim=end_frame=14" \
  -filter_complex "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[2:v]format=rgb24[c];[a][b][c]concat=n=3:v=1:a=0,setpts=N/25/TB" \
  -c:v ffv1 -pix_fmt bgr0 "$clip"
crt=$build/cli/pelko-crt
look=(--preset Tape --set gAmt=1 --set "gRate=0:0.2,30:0.9" --morph-to Arcade --morph 0:0,39:100 --trigger 8,21,33)
for d in 8 16 32; do
  ext=png; [ $d = 32 ] && ext=exr
  for ds in 1 2; do
    mkdir -p "$out/crt-d$d-ds$ds"
    "$crt" render "$clip" -o "$out/crt-d$d-ds$ds/f.%04d.$ext" -q -y --depth $d --downsample $ds --frames 0-39 "${look[@]}"
  done
done
"$crt" render "$clip" -o "$out/crt.mkv" -q -y --frames 0-39 --workers 3 --jobs 2 "${look[@]}"
ffmpeg -nostdin -v error -y -i "$out/crt.mkv" -f rawvideo -pix_fmt rgba "$out/crt-mkv.rgba" && rm "$out/crt.mkv"
# From the folder itself: the listing names its input.
(cd "$out" && "$crt" timeline clip.mkv --json "${look[@]}" >timeline.json)
(cd "$out" && "$crt" timeline clip.mkv --json --preset 13 >timeline13.json)
for d in 8 16 32; do
  ext=ppm; [ $d = 32 ] && ext=pfm
  for ds in 1 2 4; do
    mkdir -p "$out/host-d$d-ds$ds"
    "$build/host/pelko-host" render "$build/plugin" --size 96x64 --depth $d --preset 7 --frames 0-47 --downsample $ds \
      --workers 3 --out "$out/host-d$d-ds$ds/f.####.$ext" >/dev/null
  done
done
FREI0R_PATH=$build/plugin/frei0r ffmpeg -nostdin -v error -y -i "$clip" -frames:v 40 -vf "frei0r=pelko_crt:Tape|0|1" \
  -f rawvideo -pix_fmt rgba "$out/frei0r.rgba"
echo "$(find "$out" -type f ! -name clip.mkv | wc -l) files in $out"
