#!/usr/bin/env bash
# Checks the project's own C++ files against .clang-format and the naming
# rules of .clang-tidy. Needs a configured build folder for the compile
# commands (default: build). Usage: scripts/check-style.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '/generated/')

echo "clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"

# Translation units only; headers are checked through them. The Windows-only
# sources are not in a Linux build's compile commands.
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' |
    while read -r unit; do grep -q "\"file\": \"$PWD/$unit\"" "$build/compile_commands.json" && echo "$unit"; done)
echo "clang-tidy naming: ${#units[@]} translation units"
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]/#/$PWD/}" > "$build/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u
    echo "naming check failed (full log: $build/clang-tidy.log)"
    exit 1
}
echo "style checks passed"
