#!/usr/bin/env bash
# Shell completion as a user meets it, in a folder holding folders and a
# photo. bash: the completion file is loaded as bash-completion loads it and
# asked for completions the way the shell asks. zsh (where installed): an
# interactive zsh on a pseudo-terminal completes the typed line
# (zsh_complete.zsh). Both offer folders, the fixed values, and exactly the
# options of --help.
#   completion_test.sh PROGRAM BASH_FILE ZSH_FILE [--skip-without-help]
set -euo pipefail
export LC_ALL=C.UTF-8
here=$(cd "$(dirname "$0")" && pwd)
source "$here/help_options.sh"
program=$1 bash_file=$2 zsh_file=$3 skip=${4:-}
name=$(basename "$program")
failures=0

# Without the program's help the option lists cannot be compared; the rest
# still runs, and the test then counts as skipped.
help_missing=""
if ! read_help "$program"; then
  if [ "$skip" != --skip-without-help ]; then
    echo "FAIL: $HELP_ERROR" >&2
    exit 1
  fi
  help_missing="SKIPPED: $HELP_ERROR (its help is not there yet)"
fi
bash_file=$(realpath "$bash_file")
zsh_file=$(realpath "$zsh_file")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Tatil" "$work/Kış Fotoğrafları" "$work/-x"
: >"$work/photo.jpg"
cd "$work"

# shellcheck disable=SC1090
source "$bash_file"
function=$(complete -p "$name" | sed -E 's/.* -F ([^ ]+) .*/\1/')

# bash_complete WORD...: what bash offers for the last word of the command
# line.
bash_complete() {
  COMP_WORDS=("$name" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  "$function" "$name" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local what=$1 expected=$2
  shift 2
  local actual
  actual=$(bash_complete "$@")
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: $name $* <TAB> ($what): got [${actual//$'\n'/, }]," \
      "expected [${expected//$'\n'/, }]" >&2
    failures=$((failures + 1))
  fi
}

folders=$'-x\nKış Fotoğrafları\nTatil'
expect "folders only, no files" "$folders" ""
expect "folders after --" "-x" -- -
if [ "$name" = fotobatch-cli ]; then
  expect "--target takes a folder" "Tatil" --target T
  expect "--target=FOLDER" "$folders" --target =
  expect "--target=FOLDER, begun" "Tatil" --target = Ta
  expect "the rotations" $'0\n180\n270\n90' --rotate ""
  expect "the rotations, begun" "180" --rotate 1
  expect "--rotate=VALUE" $'0\n180\n270\n90' --rotate =
  expect "a width is typed" "" --width ""
  expect "a quality is typed" "" --quality 8
  expect "a size limit is typed" "" --max-kb ""
  expect "a long edge is typed" "" --long-edge ""
  expect "--report takes a file" $'-x\nKış Fotoğrafları\nTatil\nphoto.jpg' --report ""
  expect "--report=FILE, begun" "photo.jpg" --report = p
  expect "--recursive takes no value" "$folders" --recursive ""
  expect "an option begun" "--keep-ratio" --keep-r
  expect "options begun alike" $'--keep-dates\n--keep-metadata\n--keep-ratio' --ke
  expect "--rename-by-date's pattern is optional: folders follow" "$folders" --rename-by-date ""
  expect "--rename-by-date=PATTERN is typed" "" --rename-by-date =
  expect "the metadata choices" $'keep\nkeep-gps\nstrip' --metadata ""
  expect "the metadata choices, begun" $'keep\nkeep-gps' --metadata k
  expect "a flag takes no value" "$folders" --yes ""
  expect "folders after other options" "Tatil" --width 800 --height 600 T
fi

if [ -z "$help_missing" ]; then
  expected=$(options_in_help)
  compare_options "the bash completion's options" "$expected" "$(bash_complete -)" ||
    failures=$((failures + 1))
fi

if ! command -v zsh >/dev/null; then
  echo "note: zsh is not installed; the zsh completion was not tried"
else
  zsh_dir=$work/.zsh-completion
  mkdir "$zsh_dir"
  cp "$zsh_file" "$zsh_dir/"
  # zsh_complete LINE: what zsh offers for LINE<TAB>, sorted.
  zsh_complete() {
    rm -f "$work/.zsh-matches"
    zsh "$here/zsh_complete.zsh" "$zsh_dir" "$1" "$work/.zsh-matches"
    if ! grep -qx '<DONE>' "$work/.zsh-matches" 2>/dev/null; then
      echo "<zsh did not finish completing>"
      return
    fi
    grep -vx '<DONE>' "$work/.zsh-matches" | sort -u || true
  }
  zexpect() {
    local what=$1 expected=$2 line=$3 actual
    actual=$(zsh_complete "$line")
    if [ "$actual" != "$expected" ]; then
      echo "FAIL: zsh: $line<TAB> ($what): got [${actual//$'\n'/, }]," \
        "expected [${expected//$'\n'/, }]" >&2
      failures=$((failures + 1))
    fi
  }
  # zsh offers the names quoted as they are inserted.
  zsh_folders=$'-x\nKış\\ Fotoğrafları\nTatil'
  zexpect "folders only, no files" "$zsh_folders" "$name "
  if [ "$name" = fotobatch-cli ]; then
    zexpect "--target takes a folder" "Tatil" "$name --target T"
    zexpect "--target=FOLDER" "$zsh_folders" "$name --target="
    zexpect "the rotations" $'0\n180\n270\n90' "$name --rotate "
    zexpect "a width is typed" "" "$name --width "
    zexpect "--report takes a file" "photo.jpg" "$name --report p"
    zexpect "a long edge is typed" "" "$name --long-edge "
    zexpect "an option begun" "--keep-ratio" "$name --keep-r"
    zexpect "the metadata choices" $'keep\nkeep-gps\nstrip' "$name --metadata "
    zexpect "--rename-by-date's pattern is optional: folders follow" "$zsh_folders" \
      "$name --rename-by-date "
  fi
  if [ -z "$help_missing" ]; then
    compare_options "the zsh completion's options" "$expected" "$(zsh_complete "$name --")" ||
      failures=$((failures + 1))
  fi
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
if [ -n "$help_missing" ]; then
  echo "$help_missing (the folder completion passed; the option lists were not compared)"
  exit "$SKIPPED"
fi
echo "$name: completion offers the options of --help, folders and the fixed values"
