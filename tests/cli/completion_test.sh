#!/usr/bin/env bash
# The bash completion of corvane-cli against the built tool, in a plain bash
# that has only sourced the completion file (no bash-completion package):
# options, the code pages (numbers and names) as the tool lists them, and the
# operands (paths: INPUTs, then the OUTPUT folder).
#   completion_test.sh <completion script> <corvane-cli>
set -euo pipefail
completion=$1
cli=$(realpath "$2")

if [[ ${CORVANE_PLAIN_BASH-} != 1 ]]; then
    exec env -i PATH="$PATH" CORVANE_PLAIN_BASH=1 bash --norc --noprofile "$0" "$@"
fi

# shellcheck source=/dev/null
source "$completion"
if declare -F _init_completion >/dev/null; then
    echo "the bash-completion package leaked into the plain bash"
    exit 1
fi

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir indir
touch infile.txt 1250.txt

failures=0
# expect WANT WORD...: completes the last WORD. The words are split as bash
# splits a command line for completion: "=" is a word of its own.
expect() {
    local want=$1
    shift
    local word split=()
    for word in "$@"; do
        if [[ $word == --*=* ]]; then
            split+=("${word%%=*}" "=")
            [[ -n ${word#*=} ]] && split+=("${word#*=}")
        else
            split+=("$word")
        fi
    done
    COMP_WORDS=("$cli" "${split[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _corvane_cli
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "completing '$*': expected '$want', got '$got'"
        failures=$((failures + 1))
    fi
}

all_code_pages="874 cp874 windows-874 932 cp932 shift_jis windows-31j 936 cp936 gbk gb2312 949 cp949 uhc ks_c_5601-1987 \
950 cp950 big5 1250 cp1250 windows-1250 1251 cp1251 windows-1251 1252 cp1252 windows-1252 1253 cp1253 windows-1253 \
1254 cp1254 windows-1254 1255 cp1255 windows-1255 1256 cp1256 windows-1256 1257 cp1257 windows-1257 \
1258 cp1258 windows-1258 65001 utf-8 cp65001"

expect "--encode" --enc
expect "--verbose --version" --ver
expect "--list-code-pages" --li
expect "$all_code_pages" --decode --code-page ""
expect "$all_code_pages" --decode --code-page=
expect "1250 1251 1252 1253 1254 1255 1256 1257 1258" --code-page=125
expect "1250 1251 1252 1253 1254 1255 1256 1257 1258" --decode --code-page 125
expect "windows-1250 windows-1251 windows-1252 windows-1253 windows-1254 windows-1255 windows-1256 windows-1257 windows-1258" \
    --code-page=windows-125
expect "shift_jis" --code-page=sh
expect "auto" --encode --code-page=a
expect "auto" --encode --code-page a
expect "" --decode --code-page=a
expect "2" --jobs=2
expect "indir infile.txt" --encode in
# A later operand is one more INPUT or the OUTPUT folder.
expect "indir infile.txt" --encode "in/*" in
expect "indir infile.txt" -j 2 --encode --code-page 1252 infile.txt i
expect "indir infile.txt" --jobs=2 --encode --code-page=1252 infile.txt i
expect "indir infile.txt" -S .bak --encode infile.txt 1250.txt in
expect "1250.txt" --code-page=1252 --encode 12
expect "" --encode a b c
expect "--backup --backup=" --enc --back
expect "none never nil numbered" --backup=n
expect "timestamps" --preserve=
expect "" --encode -S ""

# Every long option that --help names is offered, alone or with its "=" (and value).
while read -r option; do
    COMP_WORDS=("$cli" "$option")
    COMP_CWORD=1
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _corvane_cli
    if [[ " ${COMPREPLY[*]} " != *" $option "* && " ${COMPREPLY[*]} " != *" $option="* ]]; then
        echo "completing '$option': not offered (got '${COMPREPLY[*]}')"
        failures=$((failures + 1))
    fi
done < <("$cli" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u)

((failures == 0)) && echo "completion checks passed"
exit $((failures > 0))
