#!/usr/bin/env bash
# Instructions per rendered frame, counted by callgrind inside the GUI tick (library timers,
# rendering, the hand-over to both display services) and the frame's change, divided by the
# frames: the typical screen, the settings list taking a key per frame, and a 72 x 16 animation
# (one animation frame per count; the file read itself runs on the storage thread and is not
# counted). Usage: bench/gui/callgrind.sh <path to gui_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to gui_bench>}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=2560000  # 160 MHz x 16 ms

# measure <label> <benchmark> <frame function>
measure() {
    local file="$out/$1"
    valgrind --tool=callgrind --callgrind-out-file="$file" --collect-atstart=no \
        --toggle-collect="*gui_tick*" --toggle-collect="*$3*" "$bench" \
        --benchmark_filter="$2" >/dev/null 2>&1
    local total id frames
    total=$(awk '/^summary:/ {print $2}' "$file")
    # Frames are the calls of the frame function; callgrind spells the name out only once.
    id=$(grep -o "([0-9]*) [^=]*$3(" "$file" | head -1 | cut -d' ' -f1)
    frames=$(awk -v id="cfn=$id" '
        index($0, id) == 1 {getline; sub("calls=", "", $1); n += $1} END {print n}' "$file")
    awk -v l="$1" -v t="$total" -v f="$frames" -v b="$budget" 'BEGIN {
        per = t / f
        printf "%-14s %6d frames  %9.0f instructions per frame  %5.2f %% of %d cycles\n", l, f, per, 100 * per / b, b
    }'
}

measure typical BM_TypicalFrame frame_typical
measure var_item_list BM_VarItemListFrame frame_var_item_list
measure anim_image BM_AnimImageFrame frame_anim_image
