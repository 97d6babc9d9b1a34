#!/usr/bin/env bash
# Installs what is missing, builds from scratch in three configurations (plain, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer) and runs the tests of each with CTest: every test in the
# plain build; in the AddressSanitizer build all but those labelled no-asan (the JavaScript tests run
# there too, in node with clang's AddressSanitizer runtime preloaded); in the ThreadSanitizer build
# those labelled tsan.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs=$(nproc)
# The system's interpreter runs the build-time generators; a per-user shim may need a login environment.
python=$(command -v /usr/bin/python3 || command -v python3)
total_pass=0; total_fail=0; status=0
run_config() {
  local name=$1 sanitize=$2 ctest_args=$3 cmake_args=${4:-}
  local dir=build/test-$name
  rm -rf "$dir"
  mkdir -p build
  echo "=== [$name] configure and build"
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICTAVO_SANITIZE="$sanitize" -DPython3_EXECUTABLE="$python" $cmake_args >"$dir.configure.log" 2>&1 \
     || ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    cat "$dir.configure.log" "$dir.build.log" 2>/dev/null | tail -n 80
    echo "=== [$name] build FAILED"; status=1; total_fail=$((total_fail + 1)); return
  fi
  echo "=== [$name] test"
  local out
  # A label filter that matches nothing fails the configuration instead of passing it empty.
  out=$(cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600 $ctest_args 2>&1)
  local rc=$?
  echo "$out" | tail -n 200
  local line pass fail
  line=$(echo "$out" | grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n 1)
  if [ -n "$line" ]; then
    fail=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    local all=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
    pass=$((all - fail))
    total_pass=$((total_pass + pass)); total_fail=$((total_fail + fail))
  elif [ $rc -ne 0 ]; then
    total_fail=$((total_fail + 1))
  fi
  [ $rc -eq 0 ] || status=1
}
run_config plain "" ""
run_config asan "address,undefined" "-LE no-asan"
run_config tsan "thread" "-L tsan" "-DPICTAVO_BUILD_BENCH=OFF"
echo "${total_pass} passed, ${total_fail} failed"
exit $status
