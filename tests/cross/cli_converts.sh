#!/usr/bin/env bash
# Runs the command-line tool (through $CORVANE_EMULATOR, a command and its
# arguments separated by "|", when set) on files of every operation and
# compares what it writes with the expected bytes.
#   cli_converts.sh CORVANE_CLI
set -euo pipefail
cli=$1
IFS='|' read -r -a emulator <<< "${CORVANE_EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

run() { "${emulator[@]}" "$cli" "$@"; }
check() {  # NAME EXPECTED-HEX
  local got
  got=$(od -An -v -tx1 "$work/out/$1" | tr -d ' \n')
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1 is $got, expected $2" >&2
    exit 1
  fi
}

# Russian in UTF-8 (with a stray byte) to code page 1251, long enough for the vector steps.
text=$(printf '\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 %.0s' {1..8})
printf '%s\xff' "$text" > "$work/in/ru.txt"
run --decode --code-page=1251 "$work/in/ru.txt" "$work/out" > /dev/null
check ru.txt "$(printf 'cff0e8e2e5f220%.0s' {1..8})3f"
rm "$work/in/ru.txt"

# Japanese in code page 932 to UTF-8.
printf '\x82\xa0A\x82' > "$work/in/ja.txt"
run --encode --code-page=932 "$work/in/ja.txt" "$work/out" > /dev/null
check ja.txt e3818241e383bb
