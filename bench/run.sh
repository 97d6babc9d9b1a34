#!/bin/sh
# Runs every benchmark program of a build (it builds nothing) and prints one line per pair or
# benchmark: "<pair>: <ratio> (target <= X)", or a time.
#   bench/run.sh [build-dir, default build/bench] [benchmark options, e.g. --benchmark_min_time=0.01]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
[ $# -gt 0 ] && shift
[ -d "$build/bench" ] || { echo "no benchmarks under $build/bench" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Programs only: the shared objects and addons that other benchmarks load are named with a dot.
programs=$(find "$build/bench" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -name '*bench_*' ! -name '*.*' -print | sort)
[ -n "$programs" ] || { echo "no benchmark programs under $build/bench" >&2; exit 1; }
for program in $programs; do
  "$program" --benchmark_format=json "$@" > "$out/$(basename "$program").json"
done
python3 "$here/ratios.py" "$out"/*.json
