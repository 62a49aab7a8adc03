#!/usr/bin/env bash
# Runs the examples of a Markdown document and compares what they print with
# what the document says they print.
#
# Usage: check_examples.sh DOCUMENT PROGRAM...
#
# The marks, in the order of the document:
# - A block fenced as ```text file=NAME is an input file: its lines are written
#   to NAME in a fresh folder, in which every command runs. Each such file must
#   be named by a command of the document.
# - A block fenced as ```console holds examples. A line "$ COMMAND" is run by
#   bash (a line ending in a backslash continues on the next), with standard
#   input empty and the folders of the PROGRAMs first on PATH. The lines after
#   it, up to the next command or the end of the block, are what it prints:
#   each must be a whole line of its standard output or of its standard error,
#   and the lines of one stream must come in the order given (other lines may
#   come between them; empty lines are not compared). The exit status must be
#   0, or N where a line "[exit N]" says so.
# Ends with status 1, naming the document's line of every command that did
# not print what it says, and of every file no command names.
set -u
if [ $# -lt 1 ]; then
  echo "usage: check_examples.sh DOCUMENT PROGRAM..." >&2
  exit 2
fi
doc=$1
shift
path=""
for program in "$@"; do path+="$(cd "$(dirname "$program")" && pwd):"; done
work=$(mktemp -d)
out_file=$(mktemp)
err_file=$(mktemp)
trap 'rm -rf "$work" "$out_file" "$err_file"' EXIT

commands=0
failed=0
declare -a file_names=() file_lines=()
all_commands=""

# Runs the command of the given line and compares its output with the stated lines.
check() {
  local line=$1 command=$2
  shift 2
  local -a stated=("$@")
  local want_status=0 status
  commands=$((commands + 1))
  all_commands+="$command"$'\n'
  (cd "$work" && PATH="$path$PATH" timeout 300 bash -c "$command" </dev/null >"$out_file" 2>"$err_file")
  status=$?
  local -a out=() err=()
  mapfile -t out <"$out_file"
  mapfile -t err <"$err_file"
  # The next line of each stream that a stated line may match.
  local o=0 e=0 s j problem=""
  for s in "${stated[@]}"; do
    if [[ $s =~ ^\[exit\ ([0-9]+)\]$ ]]; then
      want_status=${BASH_REMATCH[1]}
      continue
    fi
    [ -z "$s" ] && continue
    for ((j = e; j < ${#err[@]}; j++)); do [ "${err[$j]}" = "$s" ] && break; done
    if [ $j -lt ${#err[@]} ]; then
      e=$((j + 1))
      continue
    fi
    for ((j = o; j < ${#out[@]}; j++)); do [ "${out[$j]}" = "$s" ] && break; done
    if [ $j -lt ${#out[@]} ]; then
      o=$((j + 1))
      continue
    fi
    problem="the line \"$s\" is missing (or out of order)"
    break
  done
  if [ -z "$problem" ] && [ "$status" -ne "$want_status" ]; then
    problem="exit status $status, not $want_status"
  fi
  if [ -n "$problem" ]; then
    failed=$((failed + 1))
    {
      echo "$doc:$line: $command"
      echo "  $problem; standard output:"
      sed 's/^/  | /' "$out_file"
      echo "  standard error:"
      sed 's/^/  | /' "$err_file"
    } >&2
  fi
}

state=outside
number=0
file_name=""
file_text=""
command=""
command_line=0
declare -a stated=()
continued=0
flush() {
  if [ -n "$command" ]; then check "$command_line" "$command" "${stated[@]+"${stated[@]}"}"; fi
  command=""
  stated=()
}

while IFS= read -r text || [ -n "$text" ]; do
  number=$((number + 1))
  case $state in
  outside)
    if [[ $text =~ ^\`\`\`text\ file=([A-Za-z0-9._-]+)$ ]]; then
      state=file
      file_name=${BASH_REMATCH[1]}
      file_text=""
      file_names+=("$file_name")
      file_lines+=("$number")
    elif [ "$text" = '```console' ]; then
      state=console
    fi
    ;;
  file)
    if [ "$text" = '```' ]; then
      printf '%s' "$file_text" >"$work/$file_name"
      state=outside
    else
      file_text+="$text"$'\n'
    fi
    ;;
  console)
    if [ "$text" = '```' ]; then
      flush
      state=outside
    elif [ $continued -eq 1 ]; then
      command+=$'\n'"$text"
      [[ $text == *\\ ]] || continued=0
    elif [[ $text == '$ '* ]]; then
      flush
      command=${text#'$ '}
      command_line=$number
      [[ $text == *\\ ]] && continued=1
    else
      stated+=("$text")
    fi
    ;;
  esac
done <"$doc"
if [ "$state" != outside ]; then
  echo "$doc: a block is not closed at the end" >&2
  failed=$((failed + 1))
fi

unused=0
for k in "${!file_names[@]}"; do
  if [[ $all_commands != *"${file_names[$k]}"* ]]; then
    echo "$doc:${file_lines[$k]}: no command reads the file ${file_names[$k]}" >&2
    unused=$((unused + 1))
  fi
done

echo "check_examples: $doc: $commands commands, $failed failed, ${#file_names[@]} files, $unused unread"
if [ $commands -eq 0 ] || [ $failed -ne 0 ] || [ $unused -ne 0 ]; then exit 1; fi
