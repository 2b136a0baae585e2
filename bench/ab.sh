#!/usr/bin/env bash
# bench/ab.sh OTHER_MODULE [ROUNDS] [BUILD]: the whole-frame cases of
# BENCHMARKS.md with another build's module (A) and BUILD's own (B, default
# build), alternately, ROUNDS times (default 3). Alternating spreads a busy
# minute of a shared machine over both sides; compare the medians.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,5p' "$0" >&2; exit 2; }
other=$1 rounds=${2:-3} build=${3:-build}
crt=$build/cli/pelko-crt
cases=(
  "1080p preset 2, 2 workers|--size 1920x1080 --workers 2 --frames 100-109"
  "1080p preset 2, 1 worker|--size 1920x1080 --workers 1 --frames 100-109"
  "4K preset 2, 2 workers|--size 3840x2160 --workers 2 --frames 100-105"
  "4K preset 2, 2 workers, half resolution|--size 3840x2160 --workers 2 --frames 100-105 --downsample 2"
  "1080p preset 2, 2 workers, half resolution|--size 1920x1080 --workers 2 --frames 100-109 --downsample 2"
)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r -a args <<<"${c#*|}"
    for side in A B; do
      module=$other; [ $side = B ] && module=$build/plugin/PelkoCRT.so
      out=$(PELKO_MODULE=$module "$crt" bench --allow-module-mismatch "${args[@]}" 2>/dev/null)
      echo "round $round, ${c%%|*}, $side: median $(sed -n 's/^median \([0-9.]*\) ms$/\1/p' <<<"$out") ms; $(grep '^stages' <<<"$out")"
    done
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
