#!/usr/bin/env bash
# Cross-compiles the graphics library for the device's Cortex-M33 (Thumb-2, hard float) with the
# firmware's size flags and reports each object's code and data size, as arm-none-eabi-size counts
# them: code = text (instructions and read-only data: fonts, tables), data = data + bss (RAM).
# Objects are not linked, so the figures are before section garbage collection: an upper bound.
#   bench/gfx/thumb_size.sh [output folder]      (default: build/thumb)
# Exits with 77 (a skip for CTest) when the cross compiler is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/thumb}
prefix=${ARM_PREFIX:-arm-none-eabi-}
jobs=${JOBS:-2}
launcher=$(command -v ccache || true)

for tool in g++ size; do
    if ! command -v "${prefix}${tool}" >/dev/null; then
        echo "thumb_size: ${prefix}${tool} not found; install Debian's gcc-arm-none-eabi," \
            "libnewlib-arm-none-eabi and libstdc++-arm-none-eabi-newlib (scripts/install-deps.sh)" >&2
        exit 77
    fi
done

# The library's two C dependencies are plain headers from Debian's host include folder. Only
# those two are exposed, so nothing else of the host's headers can leak into the target build.
deps=$out/include
mkdir -p "$deps/qrcodegen" "$out/obj"
for header in lodepng.h qrcodegen/qrcodegen.h; do
    if [ ! -f "/usr/include/$header" ]; then
        echo "thumb_size: /usr/include/$header not found (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    ln -sf "/usr/include/$header" "$deps/$header"
done

flags=(-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16 --specs=nano.specs -Os
    -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -std=c++20 -Wall -Wextra -Werror
    -I"$root/lib/gfx/include" -I"$root/lib/gfx/src" -I"$deps")

cd "$root/lib/gfx/src"
mapfile -t sources < <(find . -name '*.cpp' | sed 's|^\./||' | sort)
export prefix out launcher
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c \
    'obj="$out/obj/$(echo "{}" | tr / _).o"; $launcher "${prefix}g++" "$@" -c "{}" -o "$obj"' \
    sh "${flags[@]}"

objects=()
for src in "${sources[@]}"; do
    objects+=("$out/obj/$(echo "$src" | tr / _).o")
done
"${prefix}size" "${objects[@]}" | awk '
    NR == 1 { printf "%-28s %9s %9s\n", "object", "code", "data"; next }
    {
        name = $6; sub(".*/", "", name)
        printf "%-28s %9d %9d\n", name, $1, $2 + $3
        code += $1; data += $2 + $3
    }
    END { printf "%-28s %9d %9d\n", "total", code, data }'
