#!/bin/sh
# The recursive solver under an address-space limit: a random game of 10^6
# nodes (gengame, 1000 priorities) is solved once without a limit, which
# gives its peak resident size R, and then again under ulimit -v of about
# three times R; both runs must succeed with the same winner of node 0 and a
# solution for every node. Prints the sizes, the limit and the processor
# times.
#
# Usage: bench/bench_recursive_limits.sh [BUILD_DIR [NODES [SEED]]]
set -eu

build=${1:-build/release}
nodes=${2:-1000000}
seed=${3:-1}
gen=$build/bench/gengame
solve=$build/bench/solvegame
for tool in "$gen" "$solve"; do
  if [ ! -x "$tool" ]; then
    echo "bench_recursive_limits.sh: $tool not found; build the tree first" >&2
    exit 2
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "bench_recursive_limits.sh: /usr/bin/time is needed" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
"$gen" "$nodes" "$seed" >"$tmp/game"

# run LIMIT_KB OUT: solves the game (no limit for 0); prints "rss_kb user sys"
run() {
  if [ "$1" -gt 0 ]; then
    (ulimit -v "$1" && /usr/bin/time -f '%M %U %S' -o "$tmp/time" "$solve" recursive "$tmp/game" "$2" 2>"$tmp/err")
  else
    /usr/bin/time -f '%M %U %S' -o "$tmp/time" "$solve" recursive "$tmp/game" "$2" 2>"$tmp/err"
  fi || {
    echo "bench_recursive_limits.sh: the run under limit $1 KB failed:" >&2
    cat "$tmp/err" >&2
    exit 1
  }
  tail -1 "$tmp/time"
}

set -- $(run 0 "$tmp/free.sol")
rss=$1
limit=$((3 * rss))
free_times="$2 u $3 s"
set -- $(run "$limit" "$tmp/limited.sol")
limited_rss=$1
# Random choices may differ between the runs; the winners may not.
awk '{print $1, $2}' "$tmp/free.sol" >"$tmp/free.win"
awk '{print $1, $2}' "$tmp/limited.sol" >"$tmp/limited.win"
if ! cmp -s "$tmp/free.win" "$tmp/limited.win"; then
  echo "bench_recursive_limits.sh: the winners differ between the runs" >&2
  exit 1
fi
solved=$(($(wc -l <"$tmp/limited.sol") - 1))
echo "nodes $nodes: peak resident $rss KB without a limit ($free_times)"
echo "under ulimit -v $limit KB: peak resident $limited_rss KB ($2 u $3 s), $solved nodes solved"
