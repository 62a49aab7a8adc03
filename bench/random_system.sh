#!/bin/sh
# Prints a random transition system for the benchmarks: N states, p in about
# half of them and q in about a quarter, from awk's generator seeded with SEED.
#
#   bench/random_system.sh ts N K SEED    K random successors per state
#                                         (K = 0: the next state only, round
#                                         a cycle of all states)
#   bench/random_system.sh lts N SEED     successors a, b and a, at random
set -eu
kind=${1:?ts or lts}
case $kind in
  ts) n=${2:?states} k=${3:?successors} seed=${4:?seed} ;;
  lts) n=${2:?states} k=3 seed=${3:?seed} ;;
  *) echo "random_system.sh: ts or lts, not $kind" >&2; exit 2 ;;
esac
awk -v kind="$kind" -v n="$n" -v k="$k" -v seed="$seed" 'BEGIN {
  srand(seed); print kind " " n - 1 ";"; print "start 0;"
  for (s = 0; s < n; s++) {
    p = rand() < 0.5; q = rand() < 0.25
    l = (p ? "p" : "") ((p && q) ? "," : "") (q ? "q" : "")
    if (kind == "lts") succ = "a:" int(rand() * n) ",b:" int(rand() * n) ",a:" int(rand() * n)
    else if (k == 0) succ = (s + 1) % n
    else { succ = int(rand() * n); for (j = 1; j < k; j++) succ = succ "," int(rand() * n) }
    print s " " succ " " l ";"
  } }'
