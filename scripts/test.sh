#!/usr/bin/env bash
# Builds the Release and the sanitizer configurations and runs the whole test suite in both.
# Each suite runs with TMPDIR set to a fresh folder; anything the tests leave in it fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
tmp=""
trap '[ -z "$tmp" ] || rm -rf "$tmp"' EXIT
for cfg in Release Sanitize; do
  dir=build/$(echo "$cfg" | tr 'A-Z' 'a-z')
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$cfg" >/dev/null
  cmake --build "$dir" -j "$jobs"
  tmp=$(mktemp -d)
  TMPDIR=$tmp ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  if [ -n "$left" ]; then
    echo "test.sh: the $cfg suite left files in TMPDIR:" >&2
    printf '%s\n' "$left" | sed 's/^/  /' >&2
    exit 1
  fi
  rm -rf "$tmp"
  tmp=""
done
