#!/bin/sh
# Strategy improvement benchmark: random games of 10^4 and 10^5 nodes (random
# owners, priorities up to 10, 2 to 5 successors per node, no self loops,
# made by the peer's rngame), each solved by solvegame with the strategy
# improvement solvers and by the peer with --psi. Prints the processor time
# (user + system, best of three runs; one run past 10 s) of every pair, the
# ratio ours / peer and the growth from 10^4 to 10^5 nodes.
#
# Usage: bench/bench_stratimpr.sh [BUILD_DIR [PEER_DIR [ALGORITHMS]]]
#   BUILD_DIR   a configured and built tree (default build/release)
#   PEER_DIR    the peer's directory with bin/oink and bin/rngame
#               (default /work/shared/peer)
#   ALGORITHMS  solvers to time (default "policyiter stratimprove
#               optstratimprov"; the local solvers stratimprlocal and
#               stratimprloc2 may be named too)
# Runs are stopped after 300 s and shown as "cap".
set -eu

build=${1:-build/release}
peer=${2:-/work/shared/peer}
algorithms=${3:-"policyiter stratimprove optstratimprov"}
solve=$build/bench/solvegame
for tool in "$solve" "$peer/bin/oink" "$peer/bin/rngame"; do
  if [ ! -x "$tool" ]; then
    echo "bench_stratimpr.sh: $tool not found" >&2
    exit 2
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# cpu CMD...: user + system seconds of one run, or "cap".
cpu() {
  if env time -f '%U %S' -o "$tmp/t" timeout -s KILL 300 "$@" >/dev/null 2>&1; then
    tail -1 "$tmp/t" | awk '{ printf "%.2f", $1 + $2 }'
  else
    echo cap
  fi
}
best() {
  b=$(cpu "$@")
  [ "$b" = cap ] && { echo cap; return; }
  for _ in 2 3; do
    awk -v b="$b" 'BEGIN { exit !(b > 10) }' && break
    t=$(cpu "$@")
    [ "$t" = cap ] || b=$(echo "$t $b" | awk '{ print ($1 < $2) ? $1 : $2 }')
  done
  echo "$b"
}

printf '%-8s %-16s %9s %9s %7s\n' nodes algorithm ours peer ratio
for n in 10000 100000; do
  "$peer/bin/rngame" "$n" 10 2 5 x >"$tmp/game$n"
  p=$(best "$peer/bin/oink" --psi "$tmp/game$n" "$tmp/peer.sol")
  for a in $algorithms; do
    o=$(best "$solve" "$a" "$tmp/game$n" "$tmp/ours.sol")
    echo "$n $a $o $p" >>"$tmp/times"
    awk -v n="$n" -v a="$a" -v o="$o" -v p="$p" 'BEGIN {
      r = (o == "cap" || p == "cap") ? "-" : sprintf("%.2f", o / (p < 0.01 ? 0.01 : p))
      printf "%-8s %-16s %9s %9s %7s\n", n, a, o, p, r }'
  done
done
awk '{ t[$1 " " $2] = $3 }
     END {
       for (k in t) {
         split(k, f, " ")
         if (f[1] != 10000) continue
         small = t[k]; large = t["100000 " f[2]]
         if (small == "cap" || large == "cap") g = "-"
         else g = sprintf("%.1f", large / (small < 0.01 ? 0.01 : small))
         printf "growth 10^4 -> 10^5 %-16s %s\n", f[2], g
       }
     }' "$tmp/times" | sort
