#!/usr/bin/env bash
# Soak of the preset-swap stress (tests/e2e/StressHostTest.cpp, suite
# SlowEveryStartingPreset/PresetSwaps): every preset of the content as the
# starting preset, RUNS runs each (20 by default), JOBS presets at a time
# (half the cores by default). Run by hand on a built tree:
#
#     bench/soak/preset-swaps.sh [BUILD_DIR]      # default: build/
#     RUNS=50 JOBS=2 bench/soak/preset-swaps.sh
#
# Prints one line per preset (passed of runs, the failures' messages kept
# in the log folder it names) and a closing "N passed, N failed"; the exit
# status is 0 only when every run passed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
tests="$build/bin/product_tests"
runs="${RUNS:-20}"
jobs="${JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
suite="SlowEveryStartingPreset/PresetSwaps"
[ -x "$tests" ] || { echo "no $tests: build the tree first (scripts/build)" >&2; exit 2; }

logs="$(mktemp -d "${TMPDIR:-/tmp}/preset-swaps.XXXXXX")"
mapfile -t cases < <("$tests" --gtest_list_tests --gtest_filter="$suite.*" |
                     sed -n 's/^  \([^ ]*\).*/\1/p')
[ "${#cases[@]}" -gt 0 ] || { echo "no test of $suite in $tests" >&2; exit 2; }
echo "${#cases[@]} starting presets, $runs runs each, $jobs at a time; logs in $logs"

one() {  # one CASE: RUNS runs of it, its own log
  local name="$1" log="$logs/${1//\//_}.log"
  "$tests" --gtest_filter="$suite.$name" --gtest_repeat="$runs" >"$log" 2>&1 || true
  local ok failed
  ok=$(grep -c '^\[       OK \]' "$log" || true)
  failed=$(grep -c '^\[  FAILED  \] .*(' "$log" || true)
  printf '%-80s %3d of %d passed%s\n' "$name" "$ok" "$runs" \
    "$([ "$failed" -gt 0 ] && grep -m1 -h 'sounds on\|Which is' "$log" | sed 's/^/  /' || true)"
}
export -f one
export tests suite runs logs
start=$SECONDS
printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {} | sort | tee "$logs/summary.txt"
passed=$(cat "$logs"/*.log | grep -c '^\[       OK \]' || true)
total=$(( ${#cases[@]} * runs ))
echo "took $((SECONDS - start)) s"
echo "$passed passed, $((total - passed)) failed"
[ "$passed" -eq "$total" ]
