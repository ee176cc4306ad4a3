# Sourced by the benchmarks' callgrind scripts: counts a benchmark's instructions per frame.
#
# instructions_per_frame <out file> <frame function> <also collect: pattern or ""> <command...>
#   runs the command under callgrind, collecting only inside the frame function (and inside the
#   functions matching the second pattern), and prints "<frames> <instructions per frame>": the
#   collected instructions divided by the calls of the frame function.
instructions_per_frame() {
    local file=$1 frame=$2 also=$3
    shift 3
    local toggles=(--toggle-collect="*${frame}*")
    if [[ -n $also ]]; then
        toggles+=(--toggle-collect="*${also}*")
    fi
    valgrind --tool=callgrind --callgrind-out-file="$file" --collect-atstart=no "${toggles[@]}" \
        "$@" >/dev/null 2>&1
    local total id frames
    total=$(awk '/^summary:/ {print $2}' "$file")
    # Frames are the calls of the frame function; callgrind spells a name out only once and refers
    # to it by its number afterwards.
    id=$(grep -o "([0-9]*) [^=]*${frame}(" "$file" | head -1 | cut -d' ' -f1)
    frames=$(awk -v id="cfn=$id" '
        index($0, id) == 1 {getline; sub("calls=", "", $1); n += $1} END {print n}' "$file")
    awk -v t="$total" -v f="$frames" 'BEGIN { printf "%d %.0f\n", f, t / f }'
}
