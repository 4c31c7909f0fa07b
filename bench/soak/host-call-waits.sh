#!/usr/bin/env bash
# Host calls on a loaded machine: SECONDS_TO_RUN (120 by default) of
# INSTANCES instances (4) of the built plug-in in a host of our own
# (bench/soak/HostCallWaits.cpp) that loads and saves states, sets and reads
# values, suspends with a new block size or rate inside, opens, idles and
# closes editors on a virtual X display, beside real-time blocks and BUSY
# processes of busy loops (the number of cores by default). Prints each
# call's count, median, p99 and longest time, and for every call past
# OVER_MS (500) its processor, run-queue and asleep time and a sample of
# every thread of the process and a profile of the call while it was under
# way, with function names and lines (kept in
# SAMPLES, a folder of its own by default). Run by hand on a built tree
# (scripts/build with the benchmarks):
#
#     bench/soak/host-call-waits.sh [BUILD_DIR]       # default: build/
#     BUSY=0 SECONDS_TO_RUN=60 bench/soak/host-call-waits.sh
#     WAITS_ARGS="--fifo 70 --instances 8" bench/soak/host-call-waits.sh
#
# Not part of CI: it loads the machine on purpose.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
host="$build/bin/host-call-waits"
plugin="$build/plugins/Plumrose2.so"
content="$build/content"
for needed in "$host" "$plugin" "$content"; do
  [ -e "$needed" ] || { echo "no $needed: build the tree with the benchmarks first (scripts/build)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is needed for the editors" >&2; exit 2; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/host-call-waits.XXXXXX")"
samples="${SAMPLES:-$scratch/samples}"
mkdir -p "$scratch/home" "$scratch/support" "$samples"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch/home" "$scratch/support"
}
trap cleanup EXIT
cp -r "$content/." "$scratch/support/"

display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

presets=("$root/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/"*.vykp)
args=(--instances "${INSTANCES:-4}" --seconds "${SECONDS_TO_RUN:-120}" --busy "${BUSY:-$(nproc)}"
      --over "${OVER_MS:-500}" --samples "$samples")
echo "host-call-waits: ${#presets[@]} presets, ${args[*]} ${WAITS_ARGS:-}; display :$display; samples in $samples" >&2
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
# shellcheck disable=SC2086 # the extra arguments are a word list
HOME="$scratch/home" CORVANE_APPLICATION_SUPPORT="$scratch/support" DISPLAY=":$display" \
  "$host" "$plugin" "${presets[@]}" "${args[@]}" ${WAITS_ARGS:-}
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
