#!/usr/bin/env bash
# Instructions per frame of the graphics benchmark scenes, counted by callgrind inside
# frame_front, frame_back, frame_typical and frame_busy only. Usage: bench/gfx/callgrind.sh <path to gfx_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to gfx_bench>}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=2560000  # 160 MHz x 16 ms
for scene in front back typical busy; do
    case $scene in
        front) filter=BM_FrontFullRedraw ;;
        back) filter=BM_BackFullRedraw ;;
        typical) filter=BM_TypicalPartialRefresh ;;
        busy) filter=BM_BusiestFrame ;;
    esac
    valgrind --tool=callgrind --callgrind-out-file="$out/$scene" --collect-atstart=no \
        --toggle-collect="*frame_${scene}*" "$bench" --benchmark_filter="$filter" \
        --benchmark_min_time=0.05 >/dev/null 2>&1
    total=$(awk '/^summary:/ {print $2}' "$out/$scene")
    # Frames are the calls of frame_<scene>; callgrind spells the name out only once and refers
    # to it by its number afterwards.
    id=$(grep -o "([0-9]*) [^=]*frame_${scene}(" "$out/$scene" | head -1 | cut -d' ' -f1)
    frames=$(awk -v id="cfn=$id" '
        index($0, id) == 1 {getline; sub("calls=", "", $1); n += $1} END {print n}' "$out/$scene")
    awk -v s="$scene" -v t="$total" -v f="$frames" -v b="$budget" 'BEGIN {
        per = t / f
        printf "%-5s %8d frames  %9.0f instructions per frame  %5.2f %% of %d cycles\n", s, f, per, 100 * per / b, b
    }'
done
