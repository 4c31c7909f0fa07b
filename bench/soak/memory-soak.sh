#!/usr/bin/env bash
# The memory soak: MINUTES (30 by default) of INSTANCES instances (16) of the
# built plug-in in a host of our own (bench/soak/MemorySoak.cpp), each with
# its editor open on a virtual X display, the content's presets loaded into
# them in turn as host states every 250 ms, a state saved every second, two
# parameters of every instance automated in every block and notes played, on
# a copy of the build's packed content in a home of its own. Prints the
# process's memory every minute (the table of docs/PERFORMANCE.md). Run by
# hand on a built tree (scripts/build with the benchmarks):
#
#     bench/soak/memory-soak.sh [BUILD_DIR]        # default: build/
#     MINUTES=5 INSTANCES=4 bench/soak/memory-soak.sh
#     LOADS=1000 bench/soak/memory-soak.sh         # 1000 loads in a row into
#                                                  # one instance, no editor,
#                                                  # sampled every 100 loads
#
# Extra arguments for the host go in SOAK_ARGS (e.g. "--no-editors"); a
# tool to run the host under goes in SOAK_WRAPPER (e.g. "heaptrack -o
# /tmp/soak" or "valgrind --tool=massif"). Not part of CI: it takes half an
# hour.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
host="$build/bin/memory-soak"
plugin="$build/plugins/Plumrose2.so"
content="$build/content"
for needed in "$host" "$plugin" "$content"; do
  [ -e "$needed" ] || { echo "no $needed: build the tree with the benchmarks first (scripts/build)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is needed for the editors" >&2; exit 2; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/memory-soak.XXXXXX")"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/support"
cp -r "$content/." "$scratch/support/"

# A display of our own: the first free number from 90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

presets=("$root/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/"*.vykp)
args=(--instances "${INSTANCES:-16}" --minutes "${MINUTES:-30}")
if [ -n "${LOADS:-}" ]; then args=(--instances 1 --loads "$LOADS" --no-editors); fi
echo "memory-soak: ${#presets[@]} presets, ${args[*]} ${SOAK_ARGS:-}; display :$display" >&2
# shellcheck disable=SC2086 # the wrapper and the extra arguments are word lists
HOME="$scratch/home" CORVANE_APPLICATION_SUPPORT="$scratch/support" DISPLAY=":$display" \
  ${SOAK_WRAPPER:-} "$host" "$plugin" "${presets[@]}" "${args[@]}" ${SOAK_ARGS:-} | tee "$scratch/samples.tsv"

# After the warm-up (WARMUP: the first 10 minutes, or the first 1000
# loads), the least-squares slope of each curve: what a leak would show as
# growth that goes on.
warmup="${WARMUP:-$([ -n "${LOADS:-}" ] && echo 1000 || echo 10)}"
awk -F'\t' -v from="$warmup" -v per="$([ -n "${LOADS:-}" ] && echo "1000 loads" || echo minute)" '
  $1 ~ /^[0-9]+$/ && $1 >= from + 0 {
    n++; x = $1 + 0; sx += x; sxx += x * x
    for (c = 2; c <= 4; c++) { sy[c] += $c; sxy[c] += x * $c; if (!(c in lo) || $c < lo[c]) lo[c] = $c; if ($c > hi[c]) hi[c] = $c }
  }
  END {
    if (n < 3) { print "too few samples after the warm-up for a slope"; exit }
    split("rss,peak rss,heap in use", name, ",")
    scale = per == "minute" ? 1 : 1000
    for (c = 2; c <= 4; c++) {
      slope = (n * sxy[c] - sx * sy[c]) / (n * sxx - sx * sx)
      printf "%-12s from %s on: %.1f to %.1f MB, slope %+.3f MB per %s\n", name[c - 1], from, lo[c], hi[c], slope * scale, per
    }
  }' "$scratch/samples.tsv"
