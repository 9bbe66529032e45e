#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need; skips what is there.
set -euo pipefail
pkgs=(build-essential cmake pkg-config tk8.6-dev libopencv-dev libxlsxwriter-dev nlohmann-json3-dev
      libjpeg62-turbo-dev libpng-dev libexiv2-dev libraw-dev libsqlite3-dev
      zlib1g-dev libbz2-dev liblzma-dev libgtest-dev googletest fonts-wqy-microhei)
if [ "${1:-}" = "--test" ]; then
    pkgs+=(xvfb xauth x11-utils xdotool imagemagick clang-format python3 python3-openpyxl libvips-tools zip
           libimage-exiftool-perl exiv2 python3-rdflib desktop-file-utils openbox)
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
