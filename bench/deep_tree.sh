#!/usr/bin/env bash
# corvane-cli -r over a chain of folders, one small file in each: the time at
# each depth (a walk linear in the depth doubles its time with the depth).
# Usage: bench/deep_tree.sh [path/to/corvane-cli] [depth...]   (default depths 200 400 1000 5000;
#        BENCH_TIMEOUT=seconds a run may take, default 120; BENCH_NOFILE=the descriptor limit, default 1024)
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${1:-${repo_root}/build/bin/corvane-cli}
shift || true
depths=("$@")
[[ ${#depths[@]} -gt 0 ]] || depths=(200 400 1000 5000)
timeout_seconds=${BENCH_TIMEOUT:-120}
descriptors=${BENCH_NOFILE:-1024}
[[ -x $cli ]] || { echo "corvane-cli not found at $cli (build it, or pass its path)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-deep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Paths this deep exceed PATH_MAX: each folder is made relative to the one above.
make_chain() {
    python3 - "$1" "$2" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for _ in range(int(sys.argv[2])):
    with open(os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
        f.write(b"caf\xe9\n")
    os.mkdir("d", dir_fd=fd)
    child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = child
os.close(fd)
PY
}

printf '%-8s %s\n' depth seconds
for depth in "${depths[@]}"; do
    rm -rf "$work/in" "$work/out"
    mkdir "$work/in" "$work/out"
    make_chain "$work/in" "$depth"
    start=$(date +%s.%N)
    if (ulimit -n "$descriptors" && timeout "$timeout_seconds" "$cli" --encode --code-page 1252 -r "$work/in/*.txt" "$work/out" \
        >/dev/null 2>"$work/err"); then
        printf '%-8s %.2f\n' "$depth" "$(echo "$(date +%s.%N) - $start" | bc)"
    else
        status=$?
        [[ $status -eq 124 ]] && what="unfinished after ${timeout_seconds} s" || what="exit $status: ...$(tail -c 60 "$work/err")"
        printf '%-8s %s\n' "$depth" "$what"
    fi
done
