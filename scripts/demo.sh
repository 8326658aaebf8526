#!/usr/bin/env bash
# Builds the suite and starts the installer on a demo setup inside the build
# tree: a copy of the distribution's folder (the installer, quillma.rar, the
# README, the manual page, the checksum file of them and its signature), and
# a demo home, so that trying it never touches the real home.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dist >/dev/null

demo=$PWD/build/demo-run
rm -rf "$demo/dist"
mkdir -p "$demo/home"
cp -R build/dist "$demo/dist"
echo "Demo folder: $demo/dist   demo home: $demo/home"
echo "At the prompt, type ~/bin to install the reader into the demo home."
cd "$demo/dist"
HOME=$demo/home exec ./install
