#!/usr/bin/env bash
# Instructions per frame of the graphics benchmark scenes, counted by callgrind inside
# frame_front, frame_back, frame_typical and frame_busy only. Usage: bench/gfx/callgrind.sh <path to gfx_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to gfx_bench>}
source "$(dirname "$0")/../callgrind_frames.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=2560000  # 160 MHz x 16 ms
for scene in front:BM_FrontFullRedraw back:BM_BackFullRedraw typical:BM_TypicalPartialRefresh \
    busy:BM_BusiestFrame; do
    read -r frames per < <(instructions_per_frame "$out/${scene%%:*}" "frame_${scene%%:*}" "" \
        "$bench" --benchmark_filter="${scene#*:}" --benchmark_min_time=0.05)
    awk -v s="${scene%%:*}" -v f="$frames" -v per="$per" -v b="$budget" 'BEGIN {
        printf "%-7s %8d frames  %9.0f instructions per frame  %5.2f %% of %d cycles\n", s, f, per, 100 * per / b, b
    }'
done
