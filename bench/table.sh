#!/usr/bin/env bash
# bench/table.sh [BUILD] [ROUNDS]: the whole-frame table of BENCHMARKS.md.
# Every case runs `pelko-crt bench` ROUNDS times (default 3), the cases
# interleaved so that a busy minute of a shared machine spreads over all of
# them; prints each round's median and stage line, then the median of the
# rounds' medians per case.
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
crt=$build/cli/pelko-crt
cases=(
  "1080p preset 2, 2 workers|--size 1920x1080 --workers 2 --frames 100-109"
  "1080p preset 7, 2 workers|--size 1920x1080 --workers 2 --preset 7 --frames 100-109"
  "1080p preset 14, 2 workers|--size 1920x1080 --workers 2 --preset 14 --frames 100-109"
  "4K preset 2, 2 workers|--size 3840x2160 --workers 2 --frames 100-105"
  "1080p preset 2, 1 worker|--size 1920x1080 --workers 1 --frames 100-109"
)
declare -A medians
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    name=${c%%|*}
    read -r -a args <<<"${c#*|}"
    out=$("$crt" bench "${args[@]}")
    median=$(sed -n 's/^median \([0-9.]*\) ms$/\1/p' <<<"$out")
    echo "round $round, $name: median $median ms; $(grep '^stages' <<<"$out")"
    medians[$name]+="$median "
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in "${cases[@]}"; do
  name=${c%%|*}
  echo "$name: ${medians[$name]}-> $(tr ' ' '\n' <<<"${medians[$name]}" | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}') ms"
done
