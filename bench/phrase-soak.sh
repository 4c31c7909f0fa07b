#!/usr/bin/env bash
# Renders many more generated phrases than ctest does through every preset,
# each in blocks of a random plan against blocks of 256, and fails when a
# render does not null below -120 dB (the test
# RenderRandomPhrases.EveryPhraseSoundsTheSameInAnyBlocks with the seeds
# given). The seeds it printed reproduce a failure:
# PLUMROSE_PHRASE_SEEDS=SEED:1 on the same test.
#
#   bench/phrase-soak.sh [COUNT] [FIRST] [BUILD_DIR]
#
# Defaults: 200 seeds from 1000, build/. About two seconds a seed in a
# release build. Not part of CI: it takes minutes.
set -euo pipefail

count="${1:-200}"
first="${2:-1000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${3:-$root/build}"
tests="$build/bin/product_tests"
[[ -x "$tests" ]] || { echo "missing $tests (build with -DBUILD_TESTING=ON first)" >&2; exit 2; }

cd "$build"
PLUMROSE_PHRASE_SEEDS="$first:$count" CORVANE_TEST_QUIET=1 "$root/tests/with-empty-home" \
  "$tests" --gtest_filter='RenderRandomPhrases.EveryPhraseSoundsTheSameInAnyBlocks'
