#!/usr/bin/env bash
# Installs, quietly and only when missing, the Debian packages that the suite
# needs to build, to run its demo and to run its tests.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev libvterm-dev libgtest-dev
          unrar-free libarchive-tools bin86 fdisk util-linux ccache
          mandoc man-db lintian dpkg-dev ncurses-term)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
