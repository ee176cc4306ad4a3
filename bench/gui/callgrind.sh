#!/usr/bin/env bash
# Instructions per rendered frame, counted by callgrind inside the GUI tick (library timers,
# rendering, the hand-over to both display services) and the frame's change, divided by the
# frames: the typical screen, the settings list taking a key per frame, and a 72 x 16 animation
# (one animation frame per count; the file read itself runs on the storage thread and is not
# counted). Usage: bench/gui/callgrind.sh <path to gui_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to gui_bench>}
source "$(dirname "$0")/../callgrind_frames.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=2560000  # 160 MHz x 16 ms

# measure <label> <benchmark> <frame function>
measure() {
    local frames per
    read -r frames per < <(instructions_per_frame "$out/$1" "$3" gui_tick "$bench" \
        --benchmark_filter="$2")
    awk -v l="$1" -v f="$frames" -v per="$per" -v b="$budget" 'BEGIN {
        printf "%-14s %6d frames  %9.0f instructions per frame  %5.2f %% of %d cycles\n", l, f, per, 100 * per / b, b
    }'
}

measure typical BM_TypicalFrame frame_typical
measure var_item_list BM_VarItemListFrame frame_var_item_list
measure anim_image BM_AnimImageFrame frame_anim_image
