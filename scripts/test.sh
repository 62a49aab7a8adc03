#!/usr/bin/env bash
# Builds the Release and the sanitizer configurations and runs the whole test suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
for cfg in Release Sanitize; do
  dir=build/$(echo "$cfg" | tr 'A-Z' 'a-z')
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$cfg" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
