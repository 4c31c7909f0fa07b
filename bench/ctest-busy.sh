#!/usr/bin/env bash
# Runs the whole ctest of a build RUNS times in a row on a few cores that
# busy loops keep loaded, as a shared CI machine is: a test whose outcome
# depends on how the scheduler shares the processor shows here, where a
# quiet machine hides it.
#
#   bench/ctest-busy.sh [-n RUNS] [-k LOOPS] [-c CORES] [-j JOBS] [-t TIMEOUT]
#                       [-o LOG_DIR] [BUILD_DIR] [-- CTEST_ARGS...]
#
#   -n RUNS     whole ctest runs, one after the other (default 10)
#   -k LOOPS    busy loops (`while :; do :; done`) pinned to CORES for the
#               whole time (default 4)
#   -c CORES    the cores (a taskset list) both ctest and the loops run on
#               (default 6,7)
#   -j JOBS     ctest --parallel (default: the number of CORES, as CI runs
#               it with nproc)
#   -t TIMEOUT  ctest --timeout per test, in seconds (default 600, as
#               scripts/test)
#   -o LOG_DIR  where each run's ctest output goes (default: a new folder
#               under /tmp, printed at the start)
#   BUILD_DIR   a configured and built tree (default build/)
#   CTEST_ARGS  passed to every ctest run, e.g. -- -L tsan or -- -R Sampler
#
# Examples:
#   bench/ctest-busy.sh                               # 10 runs, 4 loops on 6,7
#   bench/ctest-busy.sh -n 1 build-tsan -- -L tsan    # the tsan label once
#   (ulimit -s 65536; bench/ctest-busy.sh -n 1 build-asan -- -L sanitize)
#
# Every failure is printed as it is found: the run number, the ctest test
# (one gtest suite) and the gtest cases that failed in it, or how it ended
# (timeout, crash). At the end a summary gives the runs that passed and each
# failing test with the runs it failed in. Exit status 0 only when every run
# passed. Sanitizer option variables in the environment (ASAN_OPTIONS,
# TSAN_OPTIONS, ...) reach the tests unchanged.
#
# Not part of CI: a release build's ctest takes several minutes a run on two
# busy cores. The loops are ended by their process ids when the script ends.
set -euo pipefail

runs=10 loops=4 cores=6,7 jobs="" timeout=600 logs=""
usage() { sed -n '2,/^$/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while getopts "n:k:c:j:t:o:h" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    k) loops=$OPTARG ;;
    c) cores=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) timeout=$OPTARG ;;
    o) logs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [[ $# -gt 0 && $1 != -- ]]; then build="$1"; shift; fi
[[ $# -gt 0 && $1 == -- ]] && shift
ctest_args=("$@")
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "no ctest tree in $build (configure and build first)" >&2; exit 2; }
build="$(cd "$build" && pwd)"

# The number of cores in a taskset list such as 6,7 or 2-5,7.
count_cores() {
  local n=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}
[[ -n $jobs ]] || jobs="$(count_cores "$cores")"
[[ -n $logs ]] || logs="$(mktemp -d /tmp/ctest-busy.XXXXXX)"
mkdir -p "$logs"

# The loops and the ctest under way (in a process group of its own, with
# the tests it started), ended by their ids when the script ends however it
# ends.
busy=()
running=""
stop_all() {
  local pid
  [[ -n $running ]] && kill -- "-$running" 2>/dev/null
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}" $running; do wait "$pid" 2>/dev/null || true; done
  busy=()
  running=""
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$loops"); do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  busy+=($!)
done

echo "ctest of $build: $runs runs, $loops busy loops and ctest --parallel $jobs on cores $cores; logs in $logs"
declare -A failed_runs=()
passed=0
start=$SECONDS
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  t0=$SECONDS
  status=0
  # In the background, so that a signal reaches the script at once.
  (cd "$build" && exec setsid taskset -c "$cores" ctest --output-on-failure --parallel "$jobs" --timeout "$timeout" \
     "${ctest_args[@]}") >"$log" 2>&1 &
  running=$!
  wait "$running" || status=$?
  running=""
  took=$((SECONDS - t0))
  summary="$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest status $status)")"
  # ctest's list of failures, one line each: "  123 - Name (Failed)".
  mapfile -t failures < <(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' || true)
  if [[ $status -eq 0 && ${#failures[@]} -eq 0 ]]; then
    passed=$((passed + 1))
    echo "run $run: passed in ${took} s ($summary)"
    continue
  fi
  echo "run $run: FAILED in ${took} s ($summary), log $log"
  [[ ${#failures[@]} -gt 0 ]] || echo "  run $run: ctest ended with status $status and listed no failed test"
  for line in "${failures[@]}"; do
    name="$(sed -E 's/^[[:space:]]+[0-9]+ - (.*) \(([^)]*)\)[[:space:]]*$/\1/' <<<"$line")"
    how="$(sed -E 's/^.*\(([^)]*)\)[[:space:]]*$/\1/' <<<"$line")"
    failed_runs[$name]+=" $run"
    echo "  run $run: $name ($how)"
    # The gtest cases that failed inside that ctest test, and where each
    # assertion failed with the first lines of its message, from the test's
    # own output.
    awk -v t="$name" '
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        inside = 0
        line = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", line)
        if (index(line, t " ") == 1) inside = 1
        next
      }
      inside && /^\[  FAILED  \] [^ ]+ \(/ { print "      " $4 }
      more > 0 { print "        " $0; --more }
      inside && /: Failure$/ && !shown[$0]++ { print "      at " $1; more = 2 }
    ' "$log" | head -30
  done
done

echo "=== $passed of $runs runs passed ($(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s)"
for name in "${!failed_runs[@]}"; do
  echo "  $name failed in run(s):${failed_runs[$name]}"
done | sort
[[ $passed -eq $runs ]]
