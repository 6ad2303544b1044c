#!/usr/bin/env bash
# The parallel runner of corvane-cli against its peers, side by side in one run:
#   (a) 10,000 files of 4 KB: corvane-cli --jobs 2 against cp -r (target: at most 0.8 times cp's time)
#   (b) 20 files of 20 MB: corvane-cli with the default jobs against --jobs 1 (target: at least 1.7 times
#       as fast)
# Each round runs the peers one after the other; the figures are medians of the rounds.
# Usage: bench/cli_jobs.sh [path/to/corvane-cli]     (BENCH_RUNS=N rounds, default 5; BENCH_BASELINE=another
#        corvane-cli, an older build say, timed in the same rounds on (a))
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${1:-${repo_root}/build/bin/corvane-cli}
runs=${BENCH_RUNS:-5}
[[ -x $cli ]] || { echo "corvane-cli not found at $cli (build it, or pass its path)" >&2; exit 1; }
baseline=${BENCH_BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BENCH_BASELINE: no program at $baseline" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-jobs-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Text of the given size: base64 letters with some Western European letters
# mixed in, as Windows-1252 bytes.
latin_text() (
    set +o pipefail  # the last head stops reading early
    head -c "$(($1 * 3 / 4 + 4))" /dev/urandom | base64 -w 76 | tr 'xyzXYZ' '\351\344\374\311\304\334' | head -c "$1"
)

make_small_files() {
    mkdir -p "$work/small"
    latin_text $((10000 * 4096)) | (cd "$work/small" && split -b 4096 -a 5 -d --additional-suffix=.txt - f)
}

make_large_files() {
    mkdir -p "$work/large"
    latin_text $((18 * 1024 * 1024)) | iconv -f CP1252 -t UTF-8 >"$work/large/f0.txt"
    local i
    for ((i = 1; i < 20; i++)); do cp "$work/large/f0.txt" "$work/large/f$i.txt"; done
}

# Seconds one run of a command takes; the folder given first is made anew before it.
seconds() {
    local out=$1 fresh=$2
    shift 2
    rm -rf "$out"
    [[ $fresh == made ]] && mkdir -p "$out"
    sync
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v limit="$2" -v op="$3" 'BEGIN { ok = (op == ">=") ? v >= limit : v <= limit; print ok ? "met" : "MISSED" }'; }

echo "corvane-cli: $cli"
echo "processors: $(nproc), rounds: $runs (medians)"
echo "making the files..."
make_small_files
make_large_files

# Warm-up: the files in the page cache, the program loaded once.
seconds "$work/out" made "$cli" --encode --code-page 1252 --jobs 2 "$work/small/*" "$work/out" >/dev/null
seconds "$work/out" made "$cli" --decode --code-page 1252 "$work/large/*" "$work/out" >/dev/null

cp_times=() small_times=() base_times=() one_job_times=() default_times=()
for ((round = 0; round < runs; round++)); do
    cp_times+=("$(seconds "$work/out" absent cp -r "$work/small" "$work/out")")
    small_times+=("$(seconds "$work/out" made "$cli" --encode --code-page 1252 --jobs 2 "$work/small/*" "$work/out")")
    if [[ -n $baseline ]]; then
        base_times+=("$(seconds "$work/out" made "$baseline" --encode --code-page 1252 --jobs 2 "$work/small/*" \
            "$work/out")")
    fi
    one_job_times+=("$(seconds "$work/out" made "$cli" --decode --code-page 1252 --jobs 1 "$work/large/*" "$work/out")")
    default_times+=("$(seconds "$work/out" made "$cli" --decode --code-page 1252 "$work/large/*" "$work/out")")
done

cp_median=$(median "${cp_times[@]}")
small_median=$(median "${small_times[@]}")
one_median=$(median "${one_job_times[@]}")
default_median=$(median "${default_times[@]}")
small_ratio=$(ratio "$small_median" "$cp_median")
speed_up=$(ratio "$one_median" "$default_median")

echo
printf '(a) 10,000 files of 4 KB, --encode\n'
printf '    cp -r                        %8.3f s\n' "$cp_median"
printf '    corvane-cli --jobs 2         %8.3f s\n' "$small_median"
printf '    time against cp -r           %8s    target <= 0.80  %s\n' "$small_ratio" "$(verdict "$small_ratio" 0.80 "<=")"
if [[ -n $baseline ]]; then
    base_median=$(median "${base_times[@]}")
    printf '    baseline --jobs 2            %8.3f s  (%s x cp -r; ours %s x the baseline)\n' "$base_median" \
        "$(ratio "$base_median" "$cp_median")" "$(ratio "$small_median" "$base_median")"
    printf '    per round, ours / cp -r:     %s\n' "$(for ((i = 0; i < runs; i++)); do ratio "${small_times[i]}" "${cp_times[i]}"; printf ' '; done)"
    printf '    per round, baseline / cp -r: %s\n' "$(for ((i = 0; i < runs; i++)); do ratio "${base_times[i]}" "${cp_times[i]}"; printf ' '; done)"
fi
printf '(b) 20 files of 20 MB, --decode\n'
printf '    corvane-cli --jobs 1         %8.3f s\n' "$one_median"
printf '    corvane-cli (default jobs)   %8.3f s\n' "$default_median"
printf '    speed-up                     %8s    target >= 1.70  %s\n' "$speed_up" "$(verdict "$speed_up" 1.70 ">=")"
