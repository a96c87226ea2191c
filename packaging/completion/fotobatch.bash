# bash completion for fotobatch, the window                  -*- shell-script -*-
#
# Folders given as arguments join the window's folder list. One table row
# per option, as in fotobatch-cli's completion ("folder", "text", "flag" or
# a list of words); the completion test checks the rows against
# `fotobatch --help`.
declare -gA _fotobatch_window_options=(
    [--help]=flag
    [--version]=flag
)

_fotobatch_window() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && break
    done
    if [[ $cur == -* && $i -eq $COMP_CWORD ]]; then
        COMPREPLY=($(compgen -W "${!_fotobatch_window_options[*]}" -- "$cur"))
        return
    fi
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null || true
    COMPREPLY=($(compgen -d -- "$cur"))
}

complete -F _fotobatch_window fotobatch
