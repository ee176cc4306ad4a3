#!/usr/bin/env bash
# Instructions per rendered Lottie frame, counted by callgrind inside frame_front and frame_back
# only, and the share of the 160 MHz budget the animation takes at its 30 frames per second.
# Usage: bench/lottie/callgrind.sh <path to lottie_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to lottie_bench>}
source "$(dirname "$0")/../callgrind_frames.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=160000000  # cycles per second
fps=30
for scene in front:BM_FrontFrame back:BM_BackFrame; do
    read -r frames per < <(instructions_per_frame "$out/${scene%%:*}" "frame_${scene%%:*}" "" \
        "$bench" --benchmark_filter="${scene#*:}" --benchmark_min_time=0.05)
    awk -v s="${scene%%:*}" -v f="$frames" -v per="$per" -v b="$budget" -v r="$fps" 'BEGIN {
        printf "%-5s %6d frames  %9.0f instructions per frame  %5.2f %% of 160 MHz at %d fps\n", s, f, per, 100 * per * r / b, r
    }'
done
