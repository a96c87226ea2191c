#!/usr/bin/env zsh
# Asks an interactive zsh, on a pseudo-terminal, to complete a command line
# as a user pressing TAB would, and writes the matches it offers to OUT, one
# a line, followed by <DONE> once the completion has finished.
#   zsh_complete.zsh FPATH_DIR LINE OUT
zmodload zsh/zpty || exit 1
fpath_dir=$1 line=$2 out=$3
zpty shell zsh -f -i
zpty -w shell "PROMPT='' RPROMPT=''"
zpty -w shell "fpath=(${(q)fpath_dir} \$fpath); autoload -Uz compinit; compinit -u -D"
# Every match added by the completion functions goes to OUT as well; calls
# that only collect matches into arrays (-O, -A, -D) are passed through.
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __matches; builtin compadd -O __matches "$@"
  local __match; for __match in $__matches; do print -r -- $__match >> '${(q)out}'; done
  builtin compadd "$@"
}'
zpty -w shell '__completion_done() { print -r -- "<DONE>" >> '${(q)out}'; }'
zpty -w shell 'comppostfuncs=(__completion_done)'
zpty -w shell "$line"$'\t'
for i in {1..100}; do
  [[ -f $out ]] && grep -qx '<DONE>' $out && break
  sleep 0.1
done
zpty -d shell
