#!/bin/sh
# Runs every benchmark program of a build (it builds nothing) and prints one line per pair or
# benchmark: "<pair>: <ratio> (target <= X)", or a time.
#   bench/run.sh [build-dir, default build/bench] [benchmark options, e.g. --benchmark_min_time=0.01]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
[ $# -gt 0 ] && shift
[ -d "$build/bench" ] || { echo "no benchmarks under $build/bench" >&2; exit 1; }
# node resolves a relative addon path against the script, not the working folder.
build=$(cd "$build" && pwd)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Programs only: the shared objects and addons that other benchmarks load are named with a dot.
programs=$(find "$build/bench" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -name '*bench_*' ! -name '*.*' -print | sort)
[ -n "$programs" ] || { echo "no benchmark programs under $build/bench" >&2; exit 1; }
for program in $programs; do
  "$program" --benchmark_format=json "$@" > "$out/$(basename "$program").json"
done
python3 "$here/ratios.py" "$out"/*.json

# The bridge's pairs run in one node process of their own.
addon=$build/platform/napi/pictavo_autolink.node
module=$build/bench/bridge/libpictavo_bridge_bench_module.so
baseline=$build/bench/bridge/pictavo_bridge_baseline.node
if [ -f "$addon" ] && [ -f "$module" ] && [ -f "$baseline" ]; then
  PICTAVO_AUTOLINK_ADDON=$addon PICTAVO_AUTOLINK_LIBRARY=$module PICTAVO_BRIDGE_BASELINE=$baseline \
    node "$here/bridge/bench.mjs" 2>/dev/null
fi

# The image TurboModule's: preload against the hand-written function, and mount to load.
host=$build/platform/napi/pictavo_host.node
library=$build/src/libpictavo.so
preload_baseline=$build/bench/turbomodule/pictavo_preload_baseline.node
make_images=$build/platform/uitoolkit/pictavo_make_images
if [ -f "$host" ] && [ -f "$library" ] && [ -f "$preload_baseline" ]; then
  PICTAVO_HOST_ADDON=$host PICTAVO_AUTOLINK_ADDON=$addon PICTAVO_AUTOLINK_LIBRARY=$library \
  PICTAVO_PRELOAD_BASELINE=$preload_baseline PICTAVO_MAKE_IMAGES=$make_images \
    node "$here/turbomodule/bench.mjs" 2>/dev/null
fi
