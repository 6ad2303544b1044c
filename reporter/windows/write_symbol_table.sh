#!/usr/bin/env bash
# Writes PROGRAM.sym beside PROGRAM.exe: "base <image base>", then the code
# symbols as nm prints them ("<address> <type> <name>", names demangled),
# sorted by address. Usage: write_symbol_table.sh NM OBJDUMP PROGRAM.exe
set -euo pipefail
nm=$1 objdump=$2 program=$3
table=${program%.exe}.sym
base=$("$objdump" -p "$program" | awk '$1 == "ImageBase" { print $2 }')
[ -n "$base" ] || { echo "no image base in $program" >&2; exit 1; }
{
    echo "base $base"
    "$nm" -n -C --defined-only "$program" | grep -E '^[0-9a-f]+ [Tt] [^.]'
} > "$table.tmp"
mv "$table.tmp" "$table"
