#!/usr/bin/env bash
# Installs the packages, builds the Release configuration and decides two
# modal mu-calculus formulas with the recursive algorithm: one valid, one
# falsifiable with its counter-model.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
q=build/release/quillon/quillon
set -x
"$q" --validity mmc --torvane recursive '(nu X.(p & []X)) ==> p'
"$q" --validity mmc --torvane recursive --generatemodel '[](p ==> q) ==> ([]p ==> []r)'
