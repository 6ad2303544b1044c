#!/usr/bin/env bash
# Records the SHA-256 of a program file in the file's own checksum marker
# (the magic text, its closing zero byte, then a 32-byte slot), computed with
# the slot zeroed; the program verifies it at start. The same marker and sum
# as tools/record_checksum.cpp, for builds that have no host tools of their
# own (the Windows cross build). Usage: tools/record_checksum.sh PROGRAM
set -euo pipefail
program=$1
magic='corvane:program-file-checksum:'
mapfile -t offsets < <(LC_ALL=C grep -obUaF -- "$magic" "$program" | cut -d: -f1)
if [ "${#offsets[@]}" -ne 1 ]; then
    echo "record_checksum: expected one checksum marker in $program, found ${#offsets[@]}" >&2
    exit 1
fi
slot=$((offsets[0] + ${#magic} + 1))
size=$(stat -c %s "$program")
if [ $((slot + 32)) -gt "$size" ]; then
    echo "record_checksum: the marker's slot runs past the end of $program" >&2
    exit 1
fi
dd if=/dev/zero of="$program" bs=1 seek="$slot" count=32 conv=notrunc status=none
sum=$(sha256sum "$program" | cut -c1-64)
printf "$(sed 's/../\\x&/g' <<< "$sum")" | dd of="$program" bs=1 seek="$slot" count=32 conv=notrunc status=none
