#!/usr/bin/env bash
# Builds the suite and starts the installer on a demo setup inside the build
# tree: a folder holding the demo archive quillma.rar, and a demo home, so
# that trying it never touches the real home.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target install_program demo_archive >/dev/null

demo=$PWD/build/demo-run
mkdir -p "$demo/dist" "$demo/home"
cp build/demo/quillma.rar build/demo/quillma.sha256 "$demo/dist/"
echo "Demo folder: $demo/dist   demo home: $demo/home"
echo "At the prompt, type ~/bin to install the reader into the demo home."
cd "$demo/dist"
HOME=$demo/home exec "$OLDPWD/build/installer/install"
