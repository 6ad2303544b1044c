#!/usr/bin/env bash
# Builds the Debian package, validates it, installs it with apt, uses the
# installed programs, purges it and checks that nothing it installed is left.
# It installs and removes the package "corvane" on this machine (purging an
# installed one first): meant for CI and throw-away machines.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_get() {
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=900 "$@"
}
fail() {
    echo "check-package: $*" >&2
    exit 1
}
installed() {
    dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q 'ok installed'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== build the package"
packaging/build-package.sh
debs=(build/corvane_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one package in build/, found: ${debs[*]}"; fi
deb=${debs[0]}
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== validate"
dpkg-deb --extract "$deb" "$work/tree"
# --no-net: the addresses it names are checked when the web site is published.
appstreamcli validate --no-net "$work"/tree/usr/share/metainfo/*.metainfo.xml
for entry in "$work"/tree/usr/share/applications/*.desktop; do
    # It exits with 0 on warnings: any output fails.
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate: $report"
done
# Errors and warnings fail; so does an override in packaging/lintian-overrides
# that no longer matches anything (reported at the info level).
lintian_status=0
lintian_report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || lintian_status=$?
echo "$lintian_report" | grep -v '^running with root privileges' || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors or warnings"
! echo "$lintian_report" | grep -E -q '(unused|mismatched)-override' || fail "lintian: stale override"

echo "== install"
if installed; then
    echo "corvane is installed already: purging it first"
    apt_get purge corvane
fi
apt_get install "./$deb"
installed || fail "the package did not install"
# The window verifies its own file at start: the packaged copy must be the
# build's, byte for byte (no stripping, no changed run path).
cmp build/bin/corvane /usr/bin/corvane || fail "/usr/bin/corvane differs from build/bin/corvane"

echo "== convert a folder with /usr/bin/corvane-cli"
# operation|code page|file|input bytes|expected output bytes (printf notation)
conversions=(
    '--encode|1252|latin.txt|caf\xe9 \x80|caf\xc3\xa9 \xe2\x82\xac'
    '--encode|1252|ascii.txt|plain\r\n|plain\r\n'
    '--encode|932|kana.txt|\x82\xa0\x41|\xe3\x81\x82A'
    '--decode|1252|fit.txt|\xc4\x80 \xe2\x82\xac \xe4\xb8\x80 \xff|A \x80 ? ?'
    '--unicode2ansi|1252|wide.txt|h\x00\xe9\x00\xac\x20\x00\xd8|h\xe9\x80?'
)
for conversion in "${conversions[@]}"; do
    IFS='|' read -r operation codePage name input expected <<<"$conversion"
    folder="$work/convert/${operation#--}-$codePage"
    mkdir -p "$folder/in" "$folder/out" "$folder/expected"
    printf '%b' "$input" >"$folder/in/$name"
    printf '%b' "$expected" >"$folder/expected/$name"
done
for folder in "$work"/convert/*; do
    operation=--${folder##*/}
    operation=${operation%-*}
    codePage=${folder##*-}
    count=$(find "$folder/in" -type f | wc -l)
    output=$(/usr/bin/corvane-cli "$operation" --code-page "$codePage" "$folder/in/*" "$folder/out")
    [ "$output" = "Processed $count files." ] || fail "corvane-cli $operation --code-page $codePage said: $output"
    diff -r "$folder/expected" "$folder/out" >/dev/null || {
        for file in "$folder"/expected/*; do
            cmp "$file" "$folder/out/${file##*/}" || true
        done
        fail "corvane-cli $operation --code-page $codePage wrote other bytes"
    }
done
echo "all bytes as expected"

echo "== code-page names, a pipe and the completion with /usr/bin/corvane-cli"
hex() { od -An -tx1 | tr -d ' \n'; }
got=$(printf 'caf\xe9 \x80' | /usr/bin/corvane-cli --encode --code-page=Windows-1252 - - | hex)
[ "$got" = 636166c3a920e282ac ] || fail "--encode --code-page=Windows-1252 - - wrote $got"
got=$(printf '\xe3\x81\x82A' | /usr/bin/corvane-cli --decode --code-page=shift_jis - - | hex)
[ "$got" = 82a041 ] || fail "--decode --code-page=shift_jis - - wrote $got"
/usr/bin/corvane-cli --list-code-pages | grep -q '^932 .*shift_jis.*Japanese' || fail "--list-code-pages lacks 932"
# Only sourced, in a bash without the bash-completion package's functions.
got=$(env -i PATH=/usr/bin:/bin bash --norc --noprofile -c '
    source /usr/share/bash-completion/completions/corvane-cli
    COMP_WORDS=(corvane-cli --code-page = 125) COMP_CWORD=3
    _corvane_cli
    echo "${COMPREPLY[*]}"')
[ "$got" = "1250 1251 1252 1253 1254 1255 1256 1257 1258" ] || fail "completion of --code-page=125 gave: $got"
echo "names, pipe and completion as expected"

echo "== a dry run with /usr/bin/corvane-cli"
mkdir -p "$work/dry/in" "$work/dry/out"
printf 'caf\xe9' >"$work/dry/in/latin.txt"
printf 'caf\xc3\xa9' >"$work/dry/in/utf8.txt"
status=0
output=$(/usr/bin/corvane-cli --dry-run --strict --encode --code-page=windows-1252 "$work/dry/in/*.txt" "$work/dry/out" |
    sort) || status=$?
expected="convert \"$work/dry/in/latin.txt\"
skip \"$work/dry/in/utf8.txt\": already UTF-8 (a multi-byte sequence at byte 3)"
[ "$output" = "$expected" ] || fail "the dry run said: $output"
[ "$status" -eq 3 ] || fail "the dry run exited with $status, not 3 (a file would be skipped)"
[ -z "$(ls -A "$work/dry/out")" ] || fail "the dry run wrote into OUTPUT"
echo "the dry run said what it would do and wrote nothing"

echo "== start /usr/bin/corvane on the offscreen platform"
# Runs a program in a clean environment for 5 seconds, then ends it with
# SIGTERM. Status 124 means it was still running and ended on the signal.
run_window() {
    local program=$1 name=$2
    mkdir -p "$work/$name/home" "$work/$name/runtime"
    chmod 700 "$work/$name/runtime"
    local status=0
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/$name/home" XDG_RUNTIME_DIR="$work/$name/runtime" \
        QT_QPA_PLATFORM=offscreen timeout --kill-after=5 5 "$program" 2>"$work/$name/stderr" || status=$?
    echo "$status"
}
status=$(run_window /usr/bin/corvane window)
cat "$work/window/stderr"
[ "$status" -eq 124 ] || fail "the window ended with status $status before it was asked to close"
! grep -q 'seems to be corrupt' "$work/window/stderr" || fail "the installed window found its own file altered"
[ -z "$(find "$work/window/home" -name bugreport.txt)" ] || fail "the window wrote a bug report"
# The same run with a stripped copy shows that this check would catch an altered program.
strip -o "$work/corvane-stripped" /usr/bin/corvane
run_window "$work/corvane-stripped" stripped >/dev/null
grep -q 'seems to be corrupt' "$work/stripped/stderr" || fail "a stripped copy was not reported as altered"
echo "the window opened and closed; a stripped copy is refused"

echo "== purge"
dpkg-query -L corvane >"$work/files"
apt_get purge corvane
# Purged: dpkg knows nothing of it, not even its configuration files.
! dpkg-query -W -f='${Status}\n' corvane 2>/dev/null | grep -v -q 'not-installed' ||
    fail "dpkg still records corvane: $(dpkg-query -W -f='${Status}' corvane)"
left=()
while read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that other packages share stays.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
    left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "nothing of the $(wc -l <"$work/files") installed paths is left"
