#!/bin/sh
# bench/run.sh prints every ratio, the bridge's included, from a relative and from an absolute build
# folder, and fails loudly when a benchmark fails.
#   run_script_test.sh <bench/run.sh> <build folder>
set -u
script=$1
build=$2
failures=0
check() {  # <what> <condition...>
  what=$1
  shift
  if "$@"; then :; else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every pair of the build, as the two sides would print it.
pairs="log_disabled log_enabled_64 facade_isEnabled vector_of_jsobject promise_resolved_on_thread"
for form in relative absolute; do
  if [ "$form" = relative ]; then
    (cd "$(dirname "$build")" && PICTAVO_BENCH_QUICK=1 sh "$script" "$(basename "$build")" --benchmark_min_time=0.001 \
      > "$tmp/out" 2> "$tmp/err")
  else
    PICTAVO_BENCH_QUICK=1 sh "$script" "$build" --benchmark_min_time=0.001 > "$tmp/out" 2> "$tmp/err"
  fi
  rc=$?
  check "$form build folder: exit status 0, was $rc" [ "$rc" -eq 0 ]
  for pair in $pairs; do
    check "$form build folder: a ratio for $pair" grep -Eq "^$pair: [0-9.]+ \(target <= [0-9.]+\)$" "$tmp/out"
  done
  [ "$failures" -eq 0 ] || cat "$tmp/out" "$tmp/err" >&2
done

# A small build folder whose one benchmark program fails, or runs but reports an error.
fixture=$tmp/fixture
mkdir -p "$fixture/bench/fake"
program=$fixture/bench/fake/fake_bench_broken
for mode in exits reports; do
  if [ "$mode" = exits ]; then
    printf '#!/bin/sh\necho "cannot start" >&2\nexit 3\n' > "$program"
  else
    cat > "$program" <<'JSON'
#!/bin/sh
cat <<'END'
{"context": {}, "benchmarks": [
 {"name": "broken/subject", "run_name": "broken/subject", "run_type": "iteration", "real_time": 1, "time_unit": "ns"},
 {"name": "broken/baseline", "run_name": "broken/baseline", "run_type": "iteration", "error_occurred": true,
  "error_message": "the line is longer than 64 bytes", "real_time": 0, "time_unit": "ns"}]}
END
JSON
  fi
  chmod +x "$program"
  sh "$script" "$fixture" > "$tmp/out" 2> "$tmp/err"
  rc=$?
  check "a benchmark that $mode: non-zero exit status" [ "$rc" -ne 0 ]
  check "a benchmark that $mode: FAILED on standard error" grep -q "FAILED" "$tmp/err"
  [ "$mode" = exits ] && check "the program's own error output is shown" grep -q "cannot start" "$tmp/err"
done
sh "$script" "$fixture" > "$tmp/out" 2> "$tmp/err"
check "the error the benchmark reported is printed" grep -q "broken: FAILED (broken/baseline: the line is longer than 64 bytes)" "$tmp/out"
check "missing bridge files are named" grep -q "missing .*pictavo_autolink.node" "$tmp/err"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
