#!/usr/bin/env bash
# The library on a TV screen: installs what is missing, builds, makes the pictures, runs the scripted
# screen in node (printing every view event and the cache counters) and prints the path of the PNG the
# screen was drawn into.
#   bash scripts/demo.sh [output folder, default build/demo]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
build=build/release
out=${1:-build/demo}
rm -rf "$out"
mkdir -p "$out/pictures"
make_images=$build/platform/uitoolkit/pictavo_make_images
# The standard set (pattern.png, photo.jpg, ...), and two more of other shapes.
"$make_images" "$out/pictures"
"$make_images" "$out/pictures" poster.jpg 240 360
"$make_images" "$out/pictures" landscape.jpg 480 200
PICTAVO_HOST_ADDON=$PWD/$build/platform/napi/pictavo_host.node \
PICTAVO_AUTOLINK_ADDON=$PWD/$build/platform/napi/pictavo_autolink.node \
PICTAVO_AUTOLINK_LIBRARY=$PWD/$build/src/libpictavo.so \
PICTAVO_STANDIN_DISK_CACHE=$PWD/$out/disk-cache \
IXOR_STANDIN_LOG_FILE=$PWD/$out/log.jsonl \
  node demo/screen.mjs "$out/pictures" "$out/screen.png"
echo "the library's log lines: $PWD/$out/log.jsonl"
