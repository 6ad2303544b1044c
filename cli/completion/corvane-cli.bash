# bash completion for corvane-cli: options, code pages, and paths (the first
# operand an INPUT, a file or pattern; each later one another INPUT or the
# OUTPUT folder).

_corvane_cli_code_pages() {
    # The accepted code pages, numbers and names, as the tool itself lists
    # them: "1252   cp1252, windows-1252   Western European".
    "$1" --list-code-pages 2>/dev/null |
        awk 'NR > 1 && $0 == "" { exit } NR > 1 { printf "%s ", $1; for (i = 2; $i ~ /,$/; i++) printf "%s ", substr($i, 1, length($i) - 1); printf "%s ", $i }'
}

_corvane_cli_jobs() {
    printf '%s\n' 1 2 4 8 "$(nproc 2>/dev/null)" | sort -nu
}

# Without the bash-completion package: the words as bash split them, with an
# option's "=" and its value joined again to the option ("--code-page", "=",
# "12" becomes "--code-page=12"), as _init_completion -n = would give them.
_corvane_cli_words() {
    local i
    words=() cword=0
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        local n=${#words[@]}
        if ((n > 0)) && [[ ${COMP_WORDS[i]} == = && ${words[n - 1]} == --* && ${words[n - 1]} != *=* ]]; then
            words[n - 1]+="="
            ((i == COMP_CWORD)) && cword=$((n - 1))
            if ((i < COMP_CWORD)); then
                i=$((i + 1))
                words[n - 1]+=${COMP_WORDS[i]}
                ((i == COMP_CWORD)) && cword=$((n - 1))
            fi
        else
            words+=("${COMP_WORDS[i]}")
            ((i == COMP_CWORD)) && cword=$n
        fi
    done
    cur=${words[cword]} prev=${words[cword - 1]}
}

_corvane_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        _corvane_cli_words
    fi
    local program=${words[0]}
    # --code-page=auto goes with --encode.
    local auto=""
    [[ " ${words[*]} " == *" --encode "* ]] && auto=" auto"

    case $prev in
        --code-page)
            mapfile -t COMPREPLY < <(compgen -W "$(_corvane_cli_code_pages "$program")$auto" -- "$cur")
            return ;;
        -j | --jobs)
            mapfile -t COMPREPLY < <(compgen -W "$(_corvane_cli_jobs)" -- "$cur")
            return ;;
        --backup | --preserve | -S | --suffix)
            # --backup and --preserve take theirs after "=" only; the suffix is free text.
            [[ $prev == --backup || $prev == --preserve ]] || return 0 ;;
    esac
    case $cur in
        --code-page=*)
            mapfile -t COMPREPLY < <(compgen -W "$(_corvane_cli_code_pages "$program")$auto" -- "${cur#*=}")
            return ;;
        --jobs=*)
            mapfile -t COMPREPLY < <(compgen -W "$(_corvane_cli_jobs)" -- "${cur#*=}")
            return ;;
        --backup=*)
            mapfile -t COMPREPLY < <(compgen -W "none off simple never existing nil numbered t" -- "${cur#*=}")
            return ;;
        --preserve=*)
            mapfile -t COMPREPLY < <(compgen -W "timestamps" -- "${cur#*=}")
            return ;;
        --suffix=*)
            return ;;
    esac

    # Options end at "--".
    local i afterDoubleDash=0
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && afterDoubleDash=1
    done

    if [[ $cur == -* ]] && ((!afterDoubleDash)); then
        local options="--decode --encode --unicode2ansi --code-page= --strict --jobs= --recursive
                       --dry-run --strip-bom --add-bom --backup --backup= --suffix= --preserve=timestamps
                       --verbose --quiet --help --version --list-code-pages -j -r -n -b -S -p -v -q -h"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        if [[ ${COMPREPLY[0]-} == *= ]]; then compopt -o nospace 2>/dev/null || true; fi
        return 0
    fi
    compopt -o filenames 2>/dev/null || true
    # Any operand may be one more INPUT or the OUTPUT folder.
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
}

complete -F _corvane_cli corvane-cli
