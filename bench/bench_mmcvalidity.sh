#!/usr/bin/env bash
# Building and solving the modal mu-calculus validity games of one family,
#   F(n) = nu X.(mu Y.((p1 & <>X) | ... | (pn & <>X) | <>Y))
# ("along some path, infinitely often one of p1 .. pn"), whose game roughly
# doubles with each n, for n = 2, 3, ... until the game has 10^6 positions.
#
# Per n: the positions of the game, the processor time of building it (the
# front end's "Building... finished in" figure) and of solving it with the
# library's "recursive" solver ("Finished solving:"), positions per second of
# each, and the processor time of the whole run. The run is at the default
# verbosity: at verbosity 2 the statistics' timers read the processor clock
# around every automaton and game step and dominate the figures. Without a registered
# recursive solver only building is measured (with --printgame).
#
# Usage: bench/bench_mmcvalidity.sh [path/to/quillon] [extra quillon options...]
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
    d+="${d:+ | }(p$i & <>X)"
  done
  echo "nu X.(mu Y.($d | <>Y))"
}

help=$("$bin" --help || true)
if grep -q "use torvane with.* recursive" <<< "$help"; then
  solve=(--torvane recursive)
else
  solve=(--printgame)
  echo "(the parity game library registers no solver \"recursive\": building only)"
fi

printf '%3s %10s %10s %14s %10s %14s %10s\n' n positions build_s build_pos/s solve_s solve_pos/s total_s
largest_in_60=none
for ((n = 2; ; n++)); do
  err=$(mktemp)
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$err.time" "$bin" --validity mmc "${extra[@]}" "${solve[@]}" "$(formula "$n")" \
    > /dev/null 2> "$err"
  total=$(awk '{ printf "%.2f", $1 + $2 }' "$err.time")
  positions=$(grep -a -o 'Game has [0-9]*' "$err" | awk '{ print $3 }')
  build=$(grep -a -o 'Building... finished in [0-9.]* sec' "$err" | head -1 | awk '{ print $4 }')
  solved=$(grep -a -o 'Finished solving: [0-9.]* sec' "$err" | awk '{ print $3 }' || true)
  rm -f "$err" "$err.time"
  rate() { awk -v p="$1" -v t="$2" 'BEGIN { if (t == "" ) print "-"; else if (t + 0 == 0) print ">" p / 0.01; else printf "%.0f", p / t }'; }
  printf '%3d %10d %10s %14s %10s %14s %10s\n' "$n" "$positions" "$build" "$(rate "$positions" "$build")" \
    "${solved:--}" "$(rate "$positions" "$solved")" "$total"
  if awk -v t="$total" 'BEGIN { exit !(t <= 60) }'; then largest_in_60=$n; fi
  if ((positions >= 1000000)) || awk -v t="$total" 'BEGIN { exit !(t > 60) }'; then break; fi
done
echo "largest n within 60 s of processor time: $largest_in_60"
