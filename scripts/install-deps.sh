#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Packages already present are skipped,
# so a prepared machine does not touch apt at all.
set -euo pipefail

packages=(
    build-essential cmake ccache pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libmbedtls-dev libcjson-dev zlib1g-dev
    libpng-dev liblodepng-dev libqrcodegen-dev
    libfreetype-dev xfonts-base librlottie-dev libsamplerate0-dev
    curl openssl tar python3 python3-websockets chromium
    mosquitto mosquitto-clients iperf
    clang-14 libclang-rt-14-dev wrk nginx-light chromium
    gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "Installing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
