#!/usr/bin/env bash
# Records the printed decision games (--printgame, with and without the
# procedure options), counter-models and verbose statistics of a set of small
# runs of every procedure, or compares a build's runs with a recorded set byte
# for byte. Processor times in the texts are replaced by "T".
#
#   bench/printgame_check.sh record DIR [quillon] [garvel]
#   bench/printgame_check.sh compare DIR [quillon] [garvel]
#
# compare prints the cases that differ and exits non-zero if any does.
set -uo pipefail

mode=${1:?record or compare}
dir=${2:?directory}
bin=${3:-build/release/quillon/quillon}
garvel=${4:-build/release/garvel/garvel}
[[ -x $bin && -x $garvel ]] || { echo "no quillon at $bin or garvel at $garvel" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
mkdir -p "$out"

# Transition systems for the model checks.
printf 'ts 2;\nstart 0;\n0 2,1 p;\n1  q;\n2 2 ;\n' > "$work/ts1"
printf 'ts 3;\nstart 0;\n0 1,2 p;\n1 2,3 q;\n2 0 p,q;\n3 3,0 ;\n' > "$work/ts2"
printf 'lts 2;\nstart 0;\n0 a:1,b:2,a:2 p;\n1  q "one";\n2 a:2 ;\n' > "$work/lts1"
printf 'lts 3;\nstart 0;\n0 a:1,b:2 p;\n1 a:2,b:3 q;\n2 a:0 p,q;\n3 b:3,a:0 ;\n' > "$work/lts2"
# Random systems of 300 and 200 states.
here=$(cd "$(dirname "$0")" && pwd)
"$here/random_system.sh" ts 300 3 7 > "$work/ts3"
"$here/random_system.sh" ts 300 1 9 > "$work/ts4"
"$here/random_system.sh" lts 200 8 > "$work/lts3"

count=0
# run NAME ARGS...: stdout and stderr (times replaced) into one file.
run() {
  local name=$1
  shift
  "$bin" "$@" > "$out/$name.out" 2> "$out/$name.err"
  echo "status $?" >> "$out/$name.out"
  sed -E -i 's/[0-9]+\.[0-9][0-9] (sec|msec)/T \1/g' "$out/$name.err"
  count=$((count + 1))
}

opts_sets=("" "ann" "comp" "comp ann" "litpro" "woguarded" "prefersmall" "preferlarge")
optargs() {
  local o
  for o in $1; do printf -- '-opt\n%s\n' "$o"; done
}

# Validity games of one logic: print each under every option set, verbose once.
validity() {
  local logic=$1 tag=$2 formula=$3 o i=0 args
  for o in "${opts_sets[@]}"; do
    mapfile -t args < <(optargs "$o")
    run "val-$logic-$tag-${o// /_}" --validity "$logic" "${args[@]}" --printgame "$formula"
  done
  run "val-$logic-$tag-verbose" --verbose --validity "$logic" --printgame "$formula"
  run "sat-$logic-$tag" --satisfiability "$logic" --printgame "$formula"
}

# Counter-models along the recursive solver's strategy.
model() {
  local logic=$1 tag=$2 formula=$3
  run "gm-$logic-$tag" --validity "$logic" --torvane recursive --generatemodel "$formula"
  run "gm-$logic-$tag-ann" --validity "$logic" --torvane recursive --generatemodel -opt ann "$formula"
  run "gm-$logic-$tag-comp" --validity "$logic" --torvane recursive --generatemodel -opt comp "$formula"
  run "gms-$logic-$tag" --satisfiability "$logic" --torvane recursive --generatemodel "$formula"
}

modelcheck() {
  local logic=$1 tag=$2 ts=$3 formula=$4 o args
  for o in "" "ann" "comp" "comp ann"; do
    mapfile -t args < <(optargs "$o")
    run "mc-$logic-$tag-${o// /_}" --modelchecking "$logic" -ts "$work/$ts" "${args[@]}" --printgame "$formula"
  done
  run "mc-$logic-$tag-solved" --modelchecking "$logic" -ts "$work/$ts" --torvane recursive "$formula"
  run "mc-$logic-$tag-verbose" --verbose --modelchecking "$logic" -ts "$work/$ts" --printgame "$formula"
}

# The benchmark families of the modal mu-calculus.
for fam in linear_dpa_is_nba pg_even_odd pg_domgame enpa_is_enba enpa_to_enba unpa_is_unba unpa_to_unba \
  unpa_is_unba_dual; do
  for n in 1 2; do
    [[ $fam != linear_dpa_is_nba && $n == 2 ]] && continue
    logic=mmc
    [[ $fam == linear_dpa_is_nba ]] && logic=ltmc  # linear-time formulas
    f=$("$garvel" quillon "$fam" "$n")
    validity $logic "$fam$n" "$f"
    f=$("$garvel" quillon "${fam}_neg" "$n")
    run "val-$logic-${fam}_neg$n" --validity $logic --printgame "$f"
    run "val-$logic-${fam}_neg$n-comp" --validity $logic -opt comp --printgame "$f"
  done
done
validity mmc a '(nu X.(p & []X)) ==> p'
validity mmc b '[](p ==> q) ==> ([]p ==> []r)'
validity mmc c 'nu X.(mu Y.((p & <>X) | (q & <>X) | <>Y))'
validity mmc d 'mu X.(p | X) | nu Y.(<>Y & [](q | Y))'
model mmc b '[](p ==> q) ==> ([]p ==> []r)'
model mmc e '(mu X.(p | <>X)) | (nu Y.(!p & []Y & <>q))'

validity lmmc a '(mu X.(p | <a>X)) | (nu Y.(!p & [a]Y))'
validity lmmc b '[a](p ==> q) ==> ([a]p ==> [b]q)'
validity lmmc c 'nu X.(<a>X & [b]ff) | mu Y.(p | <b>Y)'
model lmmc a '<a>p & <b>!p & [a]q'
model lmmc b '(nu X.(p & [a]X)) ==> [b]p'

validity ltmc a '(mu X.(p | ()X)) | (nu Y.(!p & ()Y))'
validity ltmc b 'nu X.mu Y.((p & ()X) | ()Y)'
validity ltmc c '(()p & ()q) ==> ()(p & q)'

validity pdl a '<(a|b)^*>p ==> <(a^*.b^*)^*>p'
validity pdl b '[a^*](p ==> [a]p) ==> (p ==> [a^*]p)'
validity pdl c '<a^*>p ==> <a>p'
model pdl c '<a^*>p ==> <a>p'
model pdl d '<a><b>p & [a][b]!q & <(a|b)^*>q'

validity ctl a '((A G (p ==> (A X p))) & p) ==> (A G p)'
validity ctl b '(E F p) & (E F q) ==> (E F (p & q))'
validity ctl c '(A ((p) U q)) ==> (A F q)'
model ctl b '(E F p) & (E F q) ==> (E F (p & q))'
model ctl d '(p & (A G (p ==> (E X p)))) ==> (A G p)'

validity ctlstar a '(E (G F p)) | (A (F G !p))'
validity ctlstar b '(E ((F p) & (F q))) ==> (E (F (p & q)))'
validity ctlstar c 'A ((G p) ==> (F p))'
for o in nba2 ctlplus "nba2 comp" "ctlplus comp ann"; do
  mapfile -t args < <(optargs "$o")
  run "val-ctlstar-c-${o// /_}" --validity ctlstar "${args[@]}" --printgame 'A ((G p) ==> (F p))'
  run "val-ctlstar-b-${o// /_}" --validity ctlstar "${args[@]}" --printgame '(E ((F p) & (F q))) ==> (E (F (p & q)))'
done
model ctlstar b '(E ((F p) & (F q))) ==> (E (F (p & q)))'
model ctlstar d '(E (G F p)) ==> (A (G F p))'

modelcheck mmc a ts1 'nu X.mu Y.nu Z.(((p & <>X) | (q & []Y)) | <>Z)'
modelcheck mmc b ts3 'nu X.mu Y.nu Z.(((p & <>X) | (q & []Y)) | <>Z)'
modelcheck mmc c ts2 'mu X.(p | <>X) & nu Y.(q | []Y)'
modelcheck lmmc a lts1 '<a>p | [b]q'
modelcheck lmmc b lts3 'nu X.mu Y.((p & <a>X) | <b>Y)'
printf 'ts 2;\nstart 0;\n0 1 p;\n1 2 q;\n2 1 ;\n' > "$work/ts5"
modelcheck ltmc a ts5 'nu X.mu Y.((p & ()X) | ()Y)'
modelcheck ltmc b ts4 'nu X.mu Y.((p & ()X) | (q & ()Y))'
modelcheck pdl a lts2 '<(a|b)^*>(p & q)'
modelcheck pdl b lts3 '[a^*]<b^*>p'
modelcheck ctl a ts1 'A G (E F q)'
modelcheck ctl b ts3 'E ((p) U (A G q)) | A F p'
modelcheck ctlstar a ts2 'E (G F p) & A (F q)'
modelcheck ctlstar b ts3 'E ((G F p) & (F G !q))'

case $mode in
  record)
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$out"/* "$dir"/
    echo "recorded $count runs in $dir"
    ;;
  compare)
    if diff -rq "$dir" "$out" > "$work/diff"; then
      echo "all $count runs agree with $dir"
    else
      sed -E "s#$work/out#new#; s#$dir#old#" "$work/diff"
      exit 1
    fi
    ;;
  *) echo "mode must be record or compare" >&2; exit 2 ;;
esac
