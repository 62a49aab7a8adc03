#!/usr/bin/env bash
# Building and solving the decision games of every procedure: the benchmark
# families (garvel's, in the modal, labelled and linear-time mu-calculus),
# scaling PDL, CTL and CTL* formulas, and model checking of random systems of
# 10^5 and 10^6 states with formulas of alternation depth 2.
#
# Per case: the positions of the game, the processor time of building it
# ("Building... finished in"), positions built per processor second, the
# processor time (user + system) of the whole run, the part of it after the
# last text written (the verdict, the model), the peak resident memory and
# the peak per position. With --verbose-ratio each case also runs three times
# with and three times without --verbose, alternately, and the ratio of the
# least processor times is shown.
#
# Usage: bench/bench_procedures.sh [--verbose-ratio] [--only REGEX] [quillon] [garvel]
# Runs are limited to 4 GB of address space each.
set -uo pipefail

verbose_ratio=0
only=.
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --verbose-ratio) verbose_ratio=1; shift ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bin=${1:-build/release/quillon/quillon}
garvel=${2:-build/release/garvel/garvel}
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $bin && -x $garvel ]] || { echo "no quillon at $bin or garvel at $garvel" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -o "$work/verdict_clock.so" "$here/verdict_clock.c" -ldl || exit 1

# Random systems: n states, three random successors each (for the
# linear-time logic one: the next state, round a cycle of all states).
gen_ts() { "$here/random_system.sh" ts "$1" "$2" "$3"; }
gen_lts() { "$here/random_system.sh" lts "$1" "$2"; }
for n in 100000 1000000; do
  gen_ts $n 3 11 > "$work/ts$n"
  gen_ts $n 0 12 > "$work/ts1_$n"
  gen_lts $n 13 > "$work/lts$n"
done

labelled() { sed 's/<>/<a>/g; s/\[\]/[a]/g'; }
pdl_family() {
  local n=$1 prog conj="" i
  prog=$(seq -s '|' 1 "$n" | sed 's/\([0-9]\+\)/a\1/g')
  for ((i = 1; i <= n; i++)); do conj+="${conj:+ & }(<(${prog})^*>p$i)"; done
  echo "($conj) ==> <((${prog})^*.(${prog}))^*>(p1 | p2)"
}
nested_ef() {
  local f=p i
  for ((i = 0; i < $1; i++)); do f="E F ($f)"; done
  echo "$f"
}

printf '%-28s %9s %8s %10s %8s %8s %6s %8s %6s%s\n' case positions build_s pos/s total_s after_s after% peak_MB B/pos \
  "$( ((verbose_ratio)) && echo '  verbose_x')"

# case NAME ARGS...: one run (and its verbose twin).
case_() {
  local name=$1
  shift
  [[ $name =~ $only ]] || return 0
  local err=$work/err
  (ulimit -v 4000000; /usr/bin/time -f "%U %S %M" -o "$work/time" env LD_PRELOAD="$work/verdict_clock.so" \
    "$bin" "$@" > /dev/null 2> "$err")
  local user sys peak positions build last
  read -r user sys peak < <(tail -1 "$work/time")
  positions=$(grep -a -o 'Game has [0-9]*\|game_states: [0-9]*' "$err" | head -1 | grep -o '[0-9]*$')
  build=$(grep -a -o 'Building... finished in [0-9.]* sec' "$err" | head -1 | awk '{ print $4 }')
  last=$(grep -a -o 'verdict_clock [-0-9.]* [0-9.]*' "$err" | awk '{ print $2 }')
  if [[ -z $positions ]]; then
    echo "$name: no game ($(grep -av '^$' "$err" | tail -1))"
    return 0
  fi
  local vx=""
  if ((verbose_ratio)); then
    # The machine is shared: the least of three alternating runs of each.
    local best_q="" best_v="" t r
    for r in 1 2 3; do
      for mode in quiet verbose; do
        local flag=()
        [[ $mode == verbose ]] && flag=(--verbose)
        (ulimit -v 4000000; /usr/bin/time -f "%U %S" -o "$work/vtime" "$bin" "${flag[@]}" "$@" > /dev/null 2> /dev/null)
        t=$(tail -1 "$work/vtime" | awk '{ print $1 + $2 }')
        if [[ $mode == quiet ]]; then
          best_q=$(awk -v a="$best_q" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
        else
          best_v=$(awk -v a="$best_v" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
        fi
      done
    done
    vx=$(awk -v q="$best_q" -v v="$best_v" 'BEGIN { printf "  %9.2f", (q > 0 ? v / q : 0) }')
  fi
  awk -v name="$name" -v p="$positions" -v b="$build" -v u="$user" -v s="$sys" -v m="$peak" -v l="$last" -v vx="$vx" 'BEGIN {
    t = u + s; after = (l >= 0 && l != "") ? t - l : 0; if (after < 0) after = 0;
    printf "%-28s %9d %8.2f %10.0f %8.2f %8.2f %5.1f%% %8.0f %6.0f%s\n", name, p, b, (b > 0 ? p / b : 0), t, after,
      (t > 0 ? 100 * after / t : 0), m / 1024, m * 1024 / p, vx }'
}

mmc_val() { case_ "mmc $1 $2" --validity mmc --torvane recursive "$("$garvel" quillon "$1" "$2")"; }
mmc_val unpa_to_unba 3
mmc_val unpa_is_unba 3
mmc_val unpa_is_unba_dual 3
mmc_val pg_even_odd 3
mmc_val unpa_to_unba 4
mmc_val pg_domgame 3
case_ "mmc-comp unpa_is_unba 3" --validity mmc -opt comp --torvane recursive "$("$garvel" quillon unpa_is_unba 3)"
case_ "mmc-pg pg_even_odd 3" --validity mmc --printgame "$("$garvel" quillon pg_even_odd 3)"
case_ "ltmc linear_dpa_is_nba 4" --validity ltmc --torvane recursive "$("$garvel" quillon linear_dpa_is_nba 4)"
case_ "lmmc unpa_to_unba 3" --validity lmmc --torvane recursive "$("$garvel" quillon unpa_to_unba 3 | labelled)"
case_ "lmmc unpa_is_unba 3" --validity lmmc --torvane recursive "$("$garvel" quillon unpa_is_unba 3 | labelled)"
case_ "pdl family 5" --validity pdl --torvane recursive "$(pdl_family 5)"
case_ "pdl family 6" --validity pdl --torvane recursive "$(pdl_family 6)"
case_ "ctl EF 300" --validity ctl --torvane recursive "$(nested_ef 300)"
case_ "ctlstar F(Gp|rUp)" --satisfiability ctlstar --torvane recursive 'F ((G (p)) | ((r) U (p)))'

ad2_mmc='nu X.mu Y.((p & <>X) | (q & []Y) | <>Y)'
ad2_lmmc='nu X.mu Y.((p & <a>X) | (q & [b]Y) | <b>Y)'
ad2_ltmc='nu X.mu Y.((p & ()X) | (q & ()Y))'
ad2_pdl='[(a|b)^*]<(a.b)^*>p & <a^*>(q | [b^*]p)'
ad2_ctl='A G (E F p) & E G (A F q)'
ad2_ctlstar='E (G F p) | A (F G q)'
for n in 100000 1000000; do
  case_ "mc-mmc $n" --modelchecking mmc -ts "$work/ts$n" --torvane recursive "$ad2_mmc"
  case_ "mc-mmc-comp $n" --modelchecking mmc -opt comp -ts "$work/ts$n" --torvane recursive "$ad2_mmc"
  case_ "mc-lmmc $n" --modelchecking lmmc -ts "$work/lts$n" --torvane recursive "$ad2_lmmc"
  case_ "mc-ltmc $n" --modelchecking ltmc -ts "$work/ts1_$n" --torvane recursive "$ad2_ltmc"
  case_ "mc-pdl $n" --modelchecking pdl -ts "$work/lts$n" --torvane recursive "$ad2_pdl"
  case_ "mc-ctl $n" --modelchecking ctl -ts "$work/ts$n" --torvane recursive "$ad2_ctl"
  case_ "mc-ctlstar $n" --modelchecking ctlstar -ts "$work/ts$n" --torvane recursive "$ad2_ctlstar"
done
