#!/usr/bin/env bash
# Instructions per rendered frame of the GUI's typical screen, counted by callgrind inside the GUI
# tick (library timers, rendering, the hand-over to both display services) and the frame's
# change, divided by the frames drawn. Usage: bench/gui/callgrind.sh <path to gui_bench>
set -euo pipefail
bench=${1:?usage: callgrind.sh <path to gui_bench>}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=2560000  # 160 MHz x 16 ms
valgrind --tool=callgrind --callgrind-out-file="$out/typical" --collect-atstart=no \
    --toggle-collect="*gui_tick*" --toggle-collect="*frame_typical*" "$bench" \
    --benchmark_filter=BM_TypicalFrame >/dev/null 2>&1
total=$(awk '/^summary:/ {print $2}' "$out/typical")
# Frames are the calls of frame_typical; callgrind spells the name out only once.
id=$(grep -o "([0-9]*) [^=]*frame_typical(" "$out/typical" | head -1 | cut -d' ' -f1)
frames=$(awk -v id="cfn=$id" '
    index($0, id) == 1 {getline; sub("calls=", "", $1); n += $1} END {print n}' "$out/typical")
awk -v t="$total" -v f="$frames" -v b="$budget" 'BEGIN {
    per = t / f
    printf "typical %6d frames  %9.0f instructions per frame  %5.2f %% of %d cycles\n", f, per, 100 * per / b, b
}'
