#!/usr/bin/env bash
# Runs the roads of the interpreter's work in a state's heap (heapwork_bench
# and heapunload_bench) on a few cores that busy loops keep loaded, as CI's
# two cores are while its tests run two at a time.
#
#   bench/scripthold/heapwork.sh [-c CORES] [-k LOOPS] [-o LOG_DIR]
#                                [-b BUILD_DIR] [-u] [-w] [-- BENCH_ARGS...]
#
#   -c CORES    the cores (a taskset list) the benches and the loops run on
#               (default 6,7)
#   -k LOOPS    busy loops (`while :; do :; done`) pinned to CORES for the
#               whole time (default 2)
#   -o LOG_DIR  where each bench's output goes (default: a new folder under
#               /tmp, printed at the start)
#   -b BUILD_DIR  a built tree (default build/)
#   -w          heapwork_bench only;  -u  heapunload_bench only
#   BENCH_ARGS  passed to both benches, e.g.
#               -- --benchmark_filter='list@150000/instances:1/'
#
# The load average is printed before and after each bench. The roads' lines
# (which held a host call past 250 ms) are printed at the end of each
# bench's output; the exit status is 1 when a road held one. The loops and
# the bench under way are ended by their process ids when the script ends
# (or is stopped).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cores=6,7 loops=2 logs="" build="$root/build" which=both
while getopts "c:k:o:b:uw" option; do
  case "$option" in
    c) cores="$OPTARG" ;;
    k) loops="$OPTARG" ;;
    o) logs="$OPTARG" ;;
    b) build="$OPTARG" ;;
    u) which=unload ;;
    w) which=work ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift

[ -n "$logs" ] || logs="$(mktemp -d /tmp/heapwork-logs-XXXXXX)"
mkdir -p "$logs"
echo "heapwork: logs in $logs, $loops busy loops on cores $cores"

pids=()
bench=""
stop() {
  [ -z "$bench" ] || kill "$bench" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$loops"); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  pids+=($!)
done

status=0
run() {
  local name="$1"
  shift
  echo "heapwork: $name, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  taskset -c "$cores" "$build/bin/$name" "$@" >"$logs/$name.out" 2>"$logs/$name.err" &
  bench=$!
  wait "$bench" || status=1
  bench=""
  echo "heapwork: $name done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  sed -n '/^Roads /,$p' "$logs/$name.out"
}
[ "$which" = unload ] || run heapwork_bench "$@"
[ "$which" = work ] || run heapunload_bench "$@"
exit "$status"
