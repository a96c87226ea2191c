# bash completion for fotobatch-cli                          -*- shell-script -*-
#
# One table row per option: what follows it. "folder" completes folders,
# "file" completes files and folders, "text" completes nothing (the user
# types a value), "flag" takes no value, "optional" takes a value only as
# --name=value (the next word is then typed) and is a flag otherwise,
# and a list of words completes those words. A new option is one new row;
# the completion test checks that the rows name exactly the options of
# `fotobatch-cli --help`.
declare -gA _fotobatch_cli_options=(
    [--target]=folder
    [--width]=text
    [--height]=text
    [--keep-ratio]=flag
    [--long-edge]=text
    [--rename]=flag
    [--rename-by-date]=optional
    [--rotate]="0 90 180 270"
    [--quality]=text
    [--max-kb]=text
    [--recursive]=flag
    [--dry-run]=flag
    [--report]=file
    [--jobs]=text
    [--metadata]="strip keep keep-gps"
    [--keep-metadata]=flag
    [--all-images]=flag
    [--keep-dates]=flag
    [--update]=flag
    [--settings]=flag
    [--yes]=flag
    [--help]=flag
    [--version]=flag
)

# Completes folder names (and only folders) for the word being typed.
_fotobatch_complete_folders() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null || true
    COMPREPLY=($(compgen -d -- "$1"))
}

_fotobatch_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # --name=value arrives as "--name" "=" "value" (= is a word break).
    local equals=
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
        equals=1
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
        equals=1
    fi

    # After "--" every word is a folder.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _fotobatch_complete_folders "$cur"
            return
        fi
    done

    local kind=${_fotobatch_cli_options[$prev]-}
    case $kind in
        folder)
            _fotobatch_complete_folders "$cur"
            return
            ;;
        file)
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null || true
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        text)
            return
            ;;
        optional)
            [[ -n $equals ]] && return
            ;;
        '' | flag) ;;
        *)
            COMPREPLY=($(compgen -W "$kind" -- "$cur"))
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${!_fotobatch_cli_options[*]}" -- "$cur"))
        return
    fi
    _fotobatch_complete_folders "$cur"
}

complete -F _fotobatch_cli fotobatch-cli
