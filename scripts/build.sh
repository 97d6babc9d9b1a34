#!/usr/bin/env bash
# Installs what is missing, then builds the library (build/release/src/libpictavo.so) and the
# platform stand-in it links against.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The system's interpreter runs the build-time generators; a per-user shim may need a login environment.
python=$(command -v /usr/bin/python3 || command -v python3)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build build/release -j "$(nproc)"
echo "built: build/release/src/libpictavo.so"
