#!/usr/bin/env bash
# Installs what is missing, then builds the library (build/release/src/libpictavo.so) and the
# platform stand-in it links against.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
echo "built: build/release/src/libpictavo.so"
