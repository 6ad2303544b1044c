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

# Translation units only; headers are checked through them.
in_commands() { grep -q "\"file\": \"$PWD/$1\"" "$2"; }
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' |
    while read -r unit; do in_commands "$unit" "$build/compile_commands.json" && echo "$unit"; done)

# runs the naming check over units with the compile commands in folder $1; log $2
check_naming() {
    local commands=$1 log=$2
    shift 2
    run-clang-tidy -quiet -p "$commands" -j "$(nproc)" "$@" > "$log" 2>&1 || {
        grep -E 'warning:|error:' "$log" | sort -u
        echo "naming check failed (full log: $log)"
        exit 1
    }
}
echo "clang-tidy naming: ${#units[@]} translation units"
check_naming "$build" "$build/clang-tidy.log" "${units[@]/#/$PWD/}"

# The Windows-only sources are not in a Linux build's compile commands, but in
# those of the Windows cross build. Clang parses them for the MinGW target
# with the cross compiler's C++ library headers (its own stand for the
# compiler's built-in ones).
windows=$build/windows
if [ -f "$windows/compile_commands.json" ]; then
    mapfile -t windows_units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | while read -r unit; do
        ! in_commands "$unit" "$build/compile_commands.json" && in_commands "$unit" "$windows/compile_commands.json" &&
            echo "$unit"
    done)
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$windows/CMakeCache.txt")
    windows_args=(-extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++)
    while read -r folder; do windows_args+=("-extra-arg=-isystem$folder"); done < <("$compiler" -E -x c++ -v - < /dev/null 2>&1 |
        sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '/c++' | sed 's/^ *//')
    echo "clang-tidy naming, Windows: ${#windows_units[@]} translation units"
    check_naming "$windows" "$windows/clang-tidy.log" "${windows_args[@]}" "${windows_units[@]/#/$PWD/}"
else
    echo "no Windows cross build in $windows: the Windows-only sources were not naming-checked"
fi
echo "style checks passed"
