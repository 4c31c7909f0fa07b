#!/usr/bin/env bash
# Closes the plug-in while the reverb's loader thread still has work handed to
# it, RUNS times on one core: a render of Long Hall Pad for 1.6 s whose host
# parameters automate the hall's "Reload Impulse", "Format" and "Stretch" 80
# times, one every 20 ms, so that reloads are pending when the host closes.
# Every run must end with status 0 and, in a sanitizer build, with no report.
#
#   bench/reverb-close-soak.sh [RUNS] [CORE] [BUILD_DIR]
#
# Defaults: 200 runs, core 4, build/. For the sanitizer pass point BUILD_DIR
# at a tree configured with -DPLUMROSE_SANITIZE=ON (as .ci/run's
# build-sanitize/); ASAN_OPTIONS is set so that any report fails the run.
# Not part of CI: it takes minutes.
set -euo pipefail

runs="${1:-200}"
core="${2:-4}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${3:-$root/build}"
render="$build/bin/vst-render"
plugin="$build/plugins/Plumrose2.so"
for f in "$render" "$plugin"; do
  [[ -e "$f" ]] || { echo "missing $f (build first)" >&2; exit 2; }
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The content as the build stages it (with its generated samples and
# impulses), in folder form so that its parameter table can be extended.
staged="$build/tools/vykz-pack/staged-main-content"
[[ -d "$staged/impulses" ]] || { echo "missing $staged (build packed_content)" >&2; exit 2; }
cp -r "$root/content/." "$scratch/"
main="$scratch/Ostreline/Plumrose 2/Plumrose 2.vykz"
rm -rf "$main"
cp -r "$staged" "$main"

# Three host parameters more, aimed at the hall of Long Hall Pad.
read -r reload format stretch < <(python3 - "$main/parameters.json" <<'EOF'
import json, sys
path = sys.argv[1]
table = json.load(open(path))
table += [
    {"id": "hallReload", "n": "Hall Reload", "m": {"t": "hall", "p": 12}},
    {"id": "hallFormat", "n": "Hall Format", "m": {"t": "hall", "p": 5}},
    {"id": "hallStretch", "n": "Hall Stretch", "m": {"t": "hall", "p": 13}},
]
json.dump(table, open(path, "w"))
print(len(table) - 3, len(table) - 2, len(table) - 1)
EOF
)

# 80 changes, one every 20 ms: reload, format, stretch in turn.
params=()
for i in $(seq 0 79); do
  t="$(printf '%.2f' "$(echo "$i * 0.02" | bc -l)")"
  case $((i % 3)) in
    0) params+=(--param "$reload=1@$t") ;;
    1) params+=(--param "$format=$((i / 3 % 2))@$t") ;;
    2) params+=(--param "$stretch=$(echo "scale=3; $i / 80" | bc -l)@$t") ;;
  esac
done

export CORVANE_APPLICATION_SUPPORT="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=0}"
failed=0
for run in $(seq 1 "$runs"); do
  status=0
  taskset -c "$core" "$render" "$plugin" --out "$scratch/out.wav" --seconds 1.6 --settle 0 \
    --chunk "$main/presets/Long Hall Pad.vykp" \
    --note 0.0:60:100:1.0 --note 0.4:67:100:1.0 "${params[@]}" > "$scratch/log" 2>&1 || status=$?
  [[ -n "${SOAK_VERBOSE:-}" ]] && cat "$scratch/log"
  if [[ $status -ne 0 ]] || grep -q "ERROR: AddressSanitizer\|runtime error\|ThreadSanitizer" "$scratch/log"; then
    failed=$((failed + 1))
    echo "run $run: status $status"
    tail -n 20 "$scratch/log"
  fi
done
echo "reverb close soak: $((runs - failed)) of $runs runs closed cleanly on core $core"
[[ $failed -eq 0 ]]
