# bash completion for corvane-cli: options, code pages, and paths (INPUT a
# file or pattern, OUTPUT a folder).

_corvane_cli_code_pages() {
    # The accepted code pages, as the tool's own --help lists them.
    "$1" --help 2>/dev/null | sed -n 's/^ *\(one of \)\{0,1\}\([0-9][0-9 ]*[0-9]\)$/\2/p' | tr '\n' ' '
}

_corvane_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi
    local program=${words[0]}

    case $prev in
        --code-page)
            mapfile -t COMPREPLY < <(compgen -W "$(_corvane_cli_code_pages "$program")" -- "$cur")
            return ;;
        -j | --jobs)
            mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")
            return ;;
    esac
    case $cur in
        --code-page=*)
            mapfile -t COMPREPLY < <(compgen -W "$(_corvane_cli_code_pages "$program")" -- "${cur#*=}")
            return ;;
        --jobs=*)
            mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "${cur#*=}")
            return ;;
    esac

    # Which operand is being typed: count the words before it that are not options.
    local i operands=0 afterDoubleDash=0
    for ((i = 1; i < cword; i++)); do
        if ((afterDoubleDash)); then
            operands=$((operands + 1))
        else
            case ${words[i]} in
                --) afterDoubleDash=1 ;;
                --code-page | -j | --jobs) i=$((i + 1)) ;;
                -*) ;;
                *) operands=$((operands + 1)) ;;
            esac
        fi
    done

    if [[ $cur == -* ]] && ((!afterDoubleDash)); then
        local options="--decode --encode --unicode2ansi --code-page= --strict --jobs= --recursive
                       --verbose --quiet --help --version -j -r -v -q -h"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        if [[ ${COMPREPLY[0]-} == *= ]]; then compopt -o nospace 2>/dev/null || true; fi
        return 0
    fi
    compopt -o filenames 2>/dev/null || true
    if ((operands == 0)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif ((operands == 1)); then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    fi
    return 0
}

complete -F _corvane_cli corvane-cli
