#!/bin/sh
# Runs every benchmark program of a build (it builds nothing) and prints one line per pair or
# benchmark: "<pair>: <ratio> (target <= X)", or a time. Each program runs with repetitions and the
# median of each side counts. A benchmark that fails or reports an error fails the script.
#   bench/run.sh [build-dir, default build/bench] [benchmark options, e.g. --benchmark_min_time=0.01]
# PICTAVO_BENCH_QUICK=1 only shows that everything runs (the bridge's benchmark with --quick).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
[ $# -gt 0 ] && shift
[ -d "$build/bench" ] || { echo "bench/run.sh: no benchmarks under $build/bench" >&2; exit 1; }
# node resolves a relative addon path against the script's folder, not ours.
build=$(cd "$build" && pwd)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() {
  echo "bench/run.sh: FAILED: $*" >&2
  failed=1
}

# Programs only: the shared objects and addons that other benchmarks load are named with a dot.
programs=$(find "$build/bench" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -name '*bench_*' ! -name '*.*' -print | sort)
[ -n "$programs" ] || { echo "bench/run.sh: no benchmark programs under $build/bench" >&2; exit 1; }
for program in $programs; do
  name=$(basename "$program")
  # Options given to the script come last, so they win over these defaults.
  if ! "$program" --benchmark_format=json --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
       --benchmark_report_aggregates_only=true \
       "$@" > "$out/$name.json" 2> "$out/$name.err"; then
    cat "$out/$name.err" >&2
    fail "$name exited with an error"
  fi
done
python3 "$here/ratios.py" "$out"/*.json || fail "a benchmark reported an error or an incomplete pair"

# The bridge's pairs run in one node process of their own.
addon=$build/platform/napi/pictavo_autolink.node
module=$build/bench/bridge/libpictavo_bridge_bench_module.so
baseline=$build/bench/bridge/pictavo_bridge_baseline.node
for file in "$addon" "$module" "$baseline"; do
  [ -f "$file" ] || fail "missing $file, which the bridge's benchmark needs"
done
if [ "$failed" -eq 0 ]; then
  if ! PICTAVO_AUTOLINK_ADDON=$addon PICTAVO_AUTOLINK_LIBRARY=$module PICTAVO_BRIDGE_BASELINE=$baseline \
       node "$here/bridge/bench.mjs" ${PICTAVO_BENCH_QUICK:+--quick} 2> "$out/bridge.err"; then
    cat "$out/bridge.err" >&2
    fail "the bridge's benchmark (bench/bridge/bench.mjs)"
  fi
fi
# The image TurboModule's: preload against the hand-written function, and mount to load, in one node
# process of their own.
host=$build/platform/napi/pictavo_host.node
library=$build/src/libpictavo.so
preload_baseline=$build/bench/turbomodule/pictavo_preload_baseline.node
make_images=$build/platform/uitoolkit/pictavo_make_images
for file in "$host" "$library" "$preload_baseline" "$make_images"; do
  [ -f "$file" ] || fail "missing $file, which the image TurboModule's benchmark needs"
done
if [ "$failed" -eq 0 ]; then
  if ! PICTAVO_HOST_ADDON=$host PICTAVO_AUTOLINK_ADDON=$addon PICTAVO_AUTOLINK_LIBRARY=$library \
       PICTAVO_PRELOAD_BASELINE=$preload_baseline PICTAVO_MAKE_IMAGES=$make_images \
       node "$here/turbomodule/bench.mjs" ${PICTAVO_BENCH_QUICK:+--quick} 2> "$out/turbomodule.err"; then
    cat "$out/turbomodule.err" >&2
    fail "the image TurboModule's benchmark (bench/turbomodule/bench.mjs)"
  fi
fi
exit "$failed"
