#!/usr/bin/env bash
# Processor time of the progress measure, fixpoint iteration, big step and
# dominion decomposition solvers against the peer (Oink, in PEER_DIR) on the
# same games in the same run, one pair per line with the ratio ours/peer.
#
# Usage: bench/bench_slowsolvers.sh [BUILD_DIR [GAME_DIR]]
#   BUILD_DIR  a configured and built tree (default build/release)
#   GAME_DIR   where the games are made once and kept (default
#              $HOME/.cache/quillon-slowsolvers): counter_core 3 to 6 and
#              random games `rngame N 10 2 5 x` for N = 10^3, 10^4 (two) and
#              10^5 (four)
# Environment: CAP seconds per run (default 120), PEER_DIR (default
# /work/shared/peer), ROWS a subset of the rows below, by solver name.
set -u

build=${1:-build/release}
games=${2:-${HOME}/.cache/quillon-slowsolvers}
cap=${CAP:-120}
peer=${PEER_DIR:-/work/shared/peer}
rows=${ROWS:-"smallprog fpiter bigstep dominiondec"}
solve=$build/bench/solvegame
for tool in "$solve" "$peer/bin/oink" "$peer/bin/rngame" "$peer/bin/counter_core"; do
  if [ ! -x "$tool" ]; then
    echo "bench_slowsolvers.sh: $tool not found" >&2
    exit 2
  fi
done
mkdir -p "$games"

make_game() { # file generator args...
  [ -s "$games/$1" ] && return
  "${@:2}" >"$games/$1.tmp" && mv "$games/$1.tmp" "$games/$1"
}
for k in 3 4 5 6; do make_game "cc$k.pg" "$peer/bin/counter_core" "$k"; done
make_game rn1e3.pg "$peer/bin/rngame" 1000 10 2 5 x
for s in a b; do make_game "rn1e4$s.pg" "$peer/bin/rngame" 10000 10 2 5 x; sleep 1; done
for s in a b c d; do make_game "rn1e5$s.pg" "$peer/bin/rngame" 100000 10 2 5 x; sleep 1; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

cpu() { # cpu CMD...: user + system seconds, or "cap" when stopped (after CAP seconds) or failed
  if env time -f '%U %S' -o "$work/t" timeout -s KILL "$cap" "$@" >/dev/null 2>&1; then
    tail -1 "$work/t" | awk '{ printf "%.2f", $1 + $2 }'
  else
    echo cap
  fi
}

pair() { # algorithm "peer flags" game
  local ours theirs ratio
  ours=$(cpu "$solve" "$1" "$games/$3" "$work/ours.sol")
  # shellcheck disable=SC2086
  theirs=$(cpu "$peer/bin/oink" $2 "$games/$3" "$work/peer.sol")
  ratio=$(echo "$ours $theirs" | awk '{ if ($1 == "cap" || $2 == "cap") print "-"; else printf "%.2f", $1 / ($2 < 0.01 ? 0.01 : $2) }')
  printf '%-12s %-10s ours %7s  peer %-10s %7s  ratio %s\n' "$1" "${3%.pg}" "$ours" "$2" "$theirs" "$ratio"
}

for row in $rows; do
  case $row in
    smallprog) for g in cc3 cc4 cc5 cc6 rn1e4a rn1e4b rn1e5a rn1e5b rn1e5c rn1e5d; do pair smallprog --spm "$g.pg"; done ;;
    fpiter) for g in rn1e3 rn1e4a rn1e4b; do pair fpiter "--no --fpi" "$g.pg"; done ;;
    bigstep | dominiondec) for g in rn1e4a rn1e4b rn1e5a rn1e5b rn1e5c rn1e5d; do pair "$row" --zlk "$g.pg"; done ;;
    *) echo "bench_slowsolvers.sh: unknown row $row" >&2; exit 2 ;;
  esac
done
