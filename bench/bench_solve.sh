#!/bin/sh
# Solving benchmark: random games of 10^5 and 10^6 nodes (random owners,
# 1000 priorities, 2 to 5 distinct successors per node, no self loops), each
# read and solved by solvegame; prints the processor times of reading and of
# solving (conversion and solver) per game and their means per size.
#
# Usage: bench/bench_solve.sh [BUILD_DIR [ALGORITHM [SEEDS]]]
#   BUILD_DIR  a configured and built tree (default build/release)
#   ALGORITHM  a solver of the library (default recursive)
#   SEEDS      generator seeds, one game per seed and size (default "1 2 3")
set -eu

build=${1:-build/release}
algorithm=${2:-recursive}
seeds=${3:-"1 2 3"}
gen=$build/bench/gengame
solve=$build/bench/solvegame
for tool in "$gen" "$solve"; do
  if [ ! -x "$tool" ]; then
    echo "bench_solve.sh: $tool not found; build the tree first" >&2
    exit 2
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

printf '%-8s %-6s %9s %9s %9s\n' nodes seed read solve total
for n in 100000 1000000; do
  for seed in $seeds; do
    "$gen" "$n" "$seed" >"$tmp/game"
    if ! "$solve" "$algorithm" "$tmp/game" 2>"$tmp/report"; then
      cat "$tmp/report" >&2
      exit 2
    fi
    read_t=$(sed -n 's/^read: \([0-9.]*\) sec$/\1/p' "$tmp/report")
    solve_t=$(sed -n 's/^solve: \([0-9.]*\) sec$/\1/p' "$tmp/report")
    echo "$n $seed $read_t $solve_t" >>"$tmp/times"
    awk -v n="$n" -v s="$seed" -v r="$read_t" -v t="$solve_t" \
      'BEGIN { printf "%-8s %-6s %9.2f %9.2f %9.2f\n", n, s, r, t, r + t }'
  done
done
awk '{ r[$1] += $3; t[$1] += $4; k[$1]++ }
     END {
       for (n in k) printf "mean %-8s read %.2f sec, solve %.2f sec, total %.2f sec\n", n, r[n] / k[n], t[n] / k[n], (r[n] + t[n]) / k[n]
       if (k[100000] && k[1000000] && t[100000] > 0)
         printf "solve time ratio 10^6 / 10^5: %.1f\n", (t[1000000] / k[1000000]) / (t[100000] / k[100000])
     }' "$tmp/times" | sort
