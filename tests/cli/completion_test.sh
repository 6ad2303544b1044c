#!/usr/bin/env bash
# The bash completion of corvane-cli against the built tool: options, the code
# pages as its --help lists them, and the two operands (a path, then a folder).
#   completion_test.sh <completion script> <corvane-cli>
set -euo pipefail
completion=$1
cli=$2

# shellcheck source=/dev/null
source "$completion"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir indir
touch infile.txt

failures=0
expect() {
    local want=$1
    shift
    COMP_WORDS=("$cli" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _corvane_cli
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "completing '$*': expected '$want', got '$got'"
        failures=$((failures + 1))
    fi
}

expect "--encode" --enc
expect "--verbose --version" --ver
expect "874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258 65001" --decode --code-page ""
expect "1250 1251 1252 1253 1254 1255 1256 1257 1258" --code-page=125
expect "indir infile.txt" --encode in
expect "indir" --encode "in/*" in
expect "indir" -j 2 --encode --code-page 1252 infile.txt i
expect "" --encode a b c

((failures == 0)) && echo "completion checks passed"
exit $((failures > 0))
