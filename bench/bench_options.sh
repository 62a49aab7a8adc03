#!/bin/bash
# The cost of many procedure options: quillon decides a tiny formula with N
# "--option x" arguments (and "--option comp" once, which the procedure
# reads) for each N given, and prints the processor time of each run. The
# run must end with status 0 and the verdict.
#
# The arguments of a run go in one exec: ARG_MAX is a quarter of the stack
# limit (at most 6 MB), so the stack limit is raised for the run; 2*10^5
# options need about 5 MB.
#
# Usage: bench/bench_options.sh [BUILD_DIR [N...]]   (N: 100000 200000)
set -eu

build=${1:-build/release}
shift || true
[ $# -gt 0 ] || set -- 100000 200000
quillon=$build/quillon/quillon
if [ ! -x "$quillon" ]; then
  echo "bench_options.sh: $quillon not found; build the tree first" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "bench_options.sh: /usr/bin/time is needed" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

printf '%-8s %10s %10s\n' options user_s sys_s
for n in "$@"; do
  args=(--validity mmc --option comp)
  for ((i = 0; i < n; ++i)); do args+=(--option x); done
  args+=(--torvane recursive 'p | ~p')
  (cur=$(ulimit -s)
   if [ "$cur" != unlimited ] && [ "$cur" -lt 65536 ]; then ulimit -s 65536; fi
   /usr/bin/time -f '%U %S' -o "$tmp/time" "$quillon" "${args[@]}" >/dev/null 2>"$tmp/err") || {
    echo "bench_options.sh: the run with $n options failed:" >&2
    cat "$tmp/err" >&2
    exit 1
  }
  grep -q '^Formula is valid!$' "$tmp/err" || {
    echo "bench_options.sh: no verdict with $n options" >&2
    exit 1
  }
  read -r user sys <"$tmp/time"
  printf '%-8s %10s %10s\n' "$n" "$user" "$sys"
done
