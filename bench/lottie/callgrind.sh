#!/usr/bin/env bash
# Instructions per rendered Lottie frame, counted by callgrind inside frame_front and frame_back
# only, and the share of the 160 MHz budget the animation takes at its 30 frames per second.
# Usage: bench/lottie/callgrind.sh <path to lottie_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to lottie_bench>}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=160000000  # cycles per second
fps=30
for scene in front back; do
    case $scene in
        front) filter=BM_FrontFrame ;;
        back) filter=BM_BackFrame ;;
    esac
    valgrind --tool=callgrind --callgrind-out-file="$out/$scene" --collect-atstart=no \
        --toggle-collect="*frame_${scene}*" "$bench" --benchmark_filter="$filter" \
        --benchmark_min_time=0.05 >/dev/null 2>&1
    total=$(awk '/^summary:/ {print $2}' "$out/$scene")
    id=$(grep -o "([0-9]*) [^=]*frame_${scene}(" "$out/$scene" | head -1 | cut -d' ' -f1)
    frames=$(awk -v id="cfn=$id" '
        index($0, id) == 1 {getline; sub("calls=", "", $1); n += $1} END {print n}' "$out/$scene")
    awk -v s="$scene" -v t="$total" -v f="$frames" -v b="$budget" -v r="$fps" 'BEGIN {
        per = t / f
        printf "%-5s %6d frames  %9.0f instructions per frame  %5.2f %% of 160 MHz at %d fps\n", s, f, per, 100 * per * r / b, r
    }'
done
