#!/usr/bin/env bash
# Searches every preset for its loudest playings under the headroom the
# README promises (bench/headroom/HeadroomSearch.cpp says how), and prints
# them as rows of RenderHeadroom's table. Not part of CI: about 4 minutes a
# preset in a release build; HEADROOM_PRESETS=Name,Name searches fewer, and
# two runs side by side, each with its own presets, halve the time.
#
#   bench/headroom/headroom-search.sh KEYS SHORTEST_SECONDS [BUILD_DIR]
#
# e.g. bench/headroom/headroom-search.sh 3 0.05 (the README's promise).
# HEADROOM_DRAWS, HEADROOM_ROUNDS, HEADROOM_SEED and HEADROOM_LIMIT (the
# ceiling in dBFS, default 0) pass through.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 KEYS SHORTEST_SECONDS [BUILD_DIR]" >&2; exit 2; }
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${3:-$root/build}"
search="$build/bin/headroom_search"
[[ -x "$search" ]] || { echo "missing $search (build the target headroom_search first)" >&2; exit 2; }

cd "$build"
HEADROOM_KEYS="$1" HEADROOM_SHORTEST="$2" CORVANE_TEST_QUIET=1 "$root/tests/with-empty-home" "$search"
