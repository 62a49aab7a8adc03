#!/usr/bin/env bash
# Building and solving the PDL satisfiability games of one family,
#   S(n) = <(a|b)^*>(p1 & [b]ff) & ... & <(a|b)^*>(pn & [b]ff) & [(a|b)^*]<a>tt
# (n eventualities, each at a state without b-successor, on runs that never
# end), whose game roughly triples with each n, for n = 2, 3, ... until the
# game has 10^6 positions or a run takes more than 60 s of processor time.
#
# Per n: the positions of the game, the processor time of building it (the
# front end's "Building... finished in" figure) and of solving it with the
# library's "recursive" solver ("Finished solving:"), positions per second of
# each, and the processor time of the whole run, at the default verbosity.
#
# Usage: bench/bench_pdlvalidity.sh [path/to/quillon] [extra quillon options...]
set -euo pipefail

bin=${1:-build/release/quillon/quillon}
shift || true
extra=("$@")

if [[ ! -x $bin ]]; then
  echo "no quillon at $bin (build the release configuration first)" >&2
  exit 1
fi

formula() {
  local n=$1 d="" i
  for ((i = 1; i <= n; i++)); do
    d+="${d:+ & }<(a|b)^*>(p$i & [b]ff)"
  done
  echo "$d & [(a|b)^*]<a>tt"
}

rate() { awk -v p="$1" -v t="$2" 'BEGIN { if (t == "") print "-"; else if (t + 0 == 0) print ">" p / 0.01; else printf "%.0f", p / t }'; }

printf '%3s %10s %10s %14s %10s %14s %10s\n' n positions build_s build_pos/s solve_s solve_pos/s total_s
for ((n = 2; ; n++)); do
  err=$(mktemp)
  /usr/bin/time -f "%U %S" -o "$err.time" "$bin" --satisfiability pdl "${extra[@]}" --torvane recursive "$(formula "$n")" \
    > /dev/null 2> "$err"
  total=$(awk '{ printf "%.2f", $1 + $2 }' "$err.time")
  positions=$(grep -a -o 'Game has [0-9]*' "$err" | awk '{ print $3 }')
  build=$(grep -a -o 'Building... finished in [0-9.]* sec' "$err" | head -1 | awk '{ print $4 }')
  solved=$(grep -a -o 'Finished solving: [0-9.]* sec' "$err" | awk '{ print $3 }' || true)
  rm -f "$err" "$err.time"
  printf '%3d %10d %10s %14s %10s %14s %10s\n' "$n" "$positions" "$build" "$(rate "$positions" "$build")" \
    "${solved:--}" "$(rate "$positions" "$solved")" "$total"
  if ((positions >= 1000000)) || awk -v t="$total" 'BEGIN { exit !(t > 60) }'; then break; fi
done
