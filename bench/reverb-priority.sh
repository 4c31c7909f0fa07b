#!/usr/bin/env bash
# The reverb's tail worker and the host's audio thread on one core, the audio
# thread at a real-time priority above and below where the worker used to sit
# (round-robin 89): Long Hall Pad's reverb in 256-frame blocks, unpaced and
# paced, through the convolution bench. The worker follows the audio thread
# one step below it; a late tail is run by the audio thread or waited for
# with priority inheritance. Every run must finish, its longest call
# ("ours_max_call/period") below 1 in the paced runs.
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
for priority in 95 40; do
  for paced in 1 0; do
    echo "== audio thread SCHED_FIFO $priority on core $core, paced $paced"
    timeout 300 taskset -c "$core" chrt -f "$priority" "$bench" \
      --benchmark_filter="ReverbBesideReference/preset:0/block:256/paced:$paced\$" \
      --benchmark_counters_tabular=true
  done
done
