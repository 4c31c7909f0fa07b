#!/usr/bin/env bash
# The table of what a host's automation and a player's hands cost, as
# docs/PERFORMANCE.md keeps it: input_cost_bench of this build beside the
# same bench built on another commit (the previous main), runs alternated.
#
#   bench/inputs/input-cost.sh [-b BUILD_DIR] [-t NAME] [-o OTHER_BUILD_DIR]
#                              [-n OTHER_NAME] [-r ROUNDS] [-c CORE]
#
#   -b BUILD_DIR        a built tree with bin/input_cost_bench (default build/)
#   -t NAME             its name in the table (default "this build")
#   -o OTHER_BUILD_DIR  the same built on the other commit (copy
#                       bench/inputs into its tree and build the target
#                       input_cost_bench there); without it, one column
#   -n OTHER_NAME       the other commit's name in the table (default
#                       "other")
#   -r ROUNDS           runs of each build, alternated (default 3); every
#                       figure is the median of the rounds' medians
#   -c CORE             the core both run on (taskset), default: none
#
# The cases: the inputs found dear (Resonance, Osc Level, Macro 1 and 2,
# Cutoff every 32 frames on a state-variable-filter preset, polyphonic
# aftertouch and pressure every 32 frames, one key struck again every
# block) on the presets they hit, blocks of 256, 8 and 32 notes; then the
# real-time cases (input_cost_bench --realtime). Each line: processor time
# per second of audio drawn and undrawn, their ratio, and the
# 99th-percentile block as a share of the period, per build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build" this="this build" other="" name=other rounds=3 core=""
while getopts "b:t:o:n:r:c:" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    t) this="$OPTARG" ;;
    o) other="$OPTARG" ;;
    n) name="$OPTARG" ;;
    r) rounds="$OPTARG" ;;
    c) core="$OPTARG" ;;
    *) exit 2 ;;
  esac
done

presets="Driven Bass,Macro Morph,Diode Lead,Poly Pad,Sampled Pad,Sampled Keys,Vibrato Lead"
storms="p:resonance/block,p:oscLevel/block,p:macro1/block,p:macro2/block,p:cutoff/32f,polyAT/32f,pressure/32f,restrike1/block"
logs="$(mktemp -d /tmp/input-cost.XXXXXX)"
echo "input-cost: logs in $logs" >&2

run() {  # run BUILD TAG ROUND
  local pin=()
  [ -n "$core" ] && pin=(taskset -c "$core")
  "${pin[@]}" "$1/bin/input_cost_bench" --presets "$presets" --storms "$storms" --blocks 256 --notes 8,32 \
    --rounds 2 > "$logs/$2.matrix.$3" 2> "$logs/$2.matrix.$3.err"
  "${pin[@]}" "$1/bin/input_cost_bench" --realtime --seconds 4 --rounds 2 > "$logs/$2.realtime.$3" \
    2> "$logs/$2.realtime.$3.err"
}

for ((r = 1; r <= rounds; ++r)); do
  echo "input-cost: round $r of $rounds" >&2
  run "$build" this "$r"
  [ -n "$other" ] && run "$other" other "$r"
done

python3 - "$logs" "$rounds" "$name" "${other:+yes}" "$this" <<'EOF'
import re, statistics, sys
logs, rounds, name, has_other, this = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "yes", sys.argv[5]
tags = ["this"] + (["other"] if has_other else [])
line = re.compile(r"^(.+?)\s+(\d+)\s+(\d+)\s+(\S+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)x\s+p99\s+([\d.]+)%\s+([\d.]+)%")
cases = {}
order = []
for tag in tags:
    for r in range(1, rounds + 1):
        for text in open(f"{logs}/{tag}.matrix.{r}"):
            m = line.match(text.rstrip())
            if not m:
                continue
            key = (m.group(1), m.group(4), int(m.group(3)), int(m.group(2)))
            if key not in cases:
                cases[key] = {t: [] for t in tags}
                order.append(key)
            cases[key][tag].append(tuple(float(m.group(i)) for i in range(5, 10)))

def med(rows, i):
    return statistics.median(row[i] for row in rows) if rows else float("nan")

head = f"| preset | input | notes | {this}: drawn / undrawn ms/s | ratio | p99 drawn / undrawn |"
rule = "|---|---|---|---|---|---|"
if has_other:
    head += f" {name}: drawn / undrawn ms/s | ratio | p99 drawn / undrawn |"
    rule += "---|---|---|"
print(head)
print(rule)
for key in order:
    preset, storm, notes, block = key
    cells = [preset, storm.replace("p:", ""), str(notes)]
    for tag in tags:
        rows = cases[key][tag]
        cells += [f"{med(rows, 0):.1f} / {med(rows, 1):.1f}", f"{med(rows, 2):.2f}x",
                  f"{med(rows, 3):.0f} % / {med(rows, 4):.0f} %"]
    print("| " + " | ".join(cells) + " |")
print()
for tag in tags:
    label = this if tag == "this" else name
    for r in range(1, rounds + 1):
        for text in open(f"{logs}/{tag}.realtime.{r}"):
            if text.startswith("realtime"):
                print(f"- {label}, round {r}: {text[len('realtime'):].strip()}")
EOF
