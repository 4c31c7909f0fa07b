#!/usr/bin/env bash
# The reverb's tail worker and the host's audio thread on one core, the audio
# thread at a real-time priority above (95) and below (80) where the worker
# used to sit (round-robin 89):
# - ReverbChangesWhilePlaying (level 1): Long Hall Pad's reverb paced in
#   64-frame blocks while its impulses and the rate change; "max_call/period"
#   must stay below 1;
# - PartitionedEngine with a worker, back to back: the worker gets no time
#   on the core, so every tail job is due before it starts; the caller runs
#   it itself ("late") and the run finishes (it used to spin for good).
# The worker follows the calling thread one step below it.
#
#   bench/reverb-priority.sh [CORE] [BUILD_DIR]
#
# Needs the right to real-time scheduling (root, or an rtprio limit).
# Not part of CI.
set -euo pipefail
core="${1:-6}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build}"
bench="$build/bin/convolution_bench"
[[ -x "$bench" ]] || { echo "missing $bench (build convolution_bench)" >&2; exit 2; }
for priority in 95 80; do
  echo "== audio thread SCHED_FIFO $priority on core $core"
  timeout 300 taskset -c "$core" chrt -f "$priority" "$bench" \
    --benchmark_filter='ReverbChangesWhilePlaying/block:64/level:1/|PartitionedEngine/impulse_ds:30/paths:4/largest:8192/worker:1/' \
    --benchmark_counters_tabular=true
done
