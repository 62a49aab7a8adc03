#!/bin/sh
# Peak resident memory of the recursive solver against the peer (Oink, in
# PEER_DIR) on the same games in the same run: a model checking game of the
# modal mu-calculus (nu X.mu Y.((p & <>X) | (q & []Y) | <>Y)) on a random
# transition system (STATES states, three random successors each, p in half
# of them, q in a quarter), and any further GAME files. Prints per game the
# processor time (user + system), the peak resident size and the ratio
# ours/peer of both.
#
# Usage: bench/bench_inplace_memory.sh [BUILD_DIR [STATES [GAME...]]]
#   BUILD_DIR  a configured and built tree (default build/release)
#   STATES     states of the transition system (default 1000000; 0: none)
# Environment: PEER_DIR (default /work/shared/peer; without bin/oink there
# only our side is measured).
set -eu

build=${1:-build/release}
states=${2:-1000000}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
solve=$build/bench/solvegame
quillon=$build/quillon/quillon
peer=${PEER_DIR:-/work/shared/peer}/bin/oink
for tool in "$solve" "$quillon" /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench_inplace_memory.sh: $tool not found (build the tree first)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

games=""
if [ "$states" -gt 0 ]; then
  "$(dirname "$0")/random_system.sh" ts "$states" 3 1 >"$tmp/system.ts"
  "$quillon" --modelchecking mmc --transitionsystem "$tmp/system.ts" \
    --printgame 'nu X.mu Y.((p & <>X) | (q & []Y) | <>Y)' >"$tmp/mc.pg" 2>/dev/null
  rm -f "$tmp/system.ts"
  games="$tmp/mc.pg"
fi
games="$games $*"

# measure CMD...: prints "cpu_seconds rss_kb", or "- -" when the run fails
measure() {
  if /usr/bin/time -f '%U %S %M' -o "$tmp/time" "$@" >/dev/null 2>&1; then
    tail -1 "$tmp/time" | awk '{printf "%.2f %d", $1 + $2, $3}'
  else
    echo "- -"
  fi
}

printf '%-16s %9s %10s %9s %10s %9s %9s\n' game cpu_ours rss_ours cpu_peer rss_peer cpu_ratio rss_ratio
for g in $games; do
  set -- $(measure "$solve" recursive "$g" "$tmp/ours.sol")
  ours_cpu=$1 ours_rss=$2
  peer_cpu=- peer_rss=-
  if [ -x "$peer" ]; then
    set -- $(measure "$peer" --zlk "$g" "$tmp/peer.sol")
    peer_cpu=$1 peer_rss=$2
  fi
  echo "$(basename "$g" .pg) $ours_cpu $ours_rss $peer_cpu $peer_rss" | awk '{
    cr = ($2 == "-" || $4 == "-" || $4 == 0) ? "-" : sprintf("%.2f", $2 / $4)
    rr = ($3 == "-" || $5 == "-" || $5 == 0) ? "-" : sprintf("%.2f", $3 / $5)
    printf "%-16s %8ss %8sKB %8ss %8sKB %9s %9s\n", $1, $2, $3, $4, $5, cr, rr }'
done
