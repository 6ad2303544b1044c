#!/usr/bin/env bash
# Whole-process benchmark of corvane-cli against iconv, uconv and cp on the
# same files, all made here under a temporary folder.
#   (a) a 100 MB mixed Latin text, Decode and Encode under code page 1252
#   (b) 10,000 files of 4 KB, against cp -r
#   (c) peak resident memory converting a 1 GiB file
# Usage: bench/whole_process.sh [path/to/corvane-cli]
# Needs: iconv (libc-bin), uconv (icu-devtools), /usr/bin/time (time), perl.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${1:-${repo_root}/build/bin/corvane-cli}
runs=${BENCH_RUNS:-5}
[[ -x $cli ]] || { echo "corvane-cli not found at $cli (build it, or pass its path)" >&2; exit 1; }
for tool in iconv uconv perl /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds taken by the fastest of $runs runs of a command. The folder given
# first is emptied before every run, so every tool writes new files.
best_time() {
    local out_dir=$1; shift
    local best="" start end elapsed
    for ((run = 0; run < runs; run++)); do
        rm -rf "$out_dir"; mkdir -p "$out_dir"
        start=$(date +%s.%N)
        "$@" > /dev/null
        end=$(date +%s.%N)
        elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
        if [[ -z $best ]] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$elapsed; fi
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / s / 1e6 }'; }
verdict() { awk -v v="$1" -v limit="$2" -v op="$3" 'BEGIN { ok = (op == ">=") ? v >= limit : v <= limit; print ok ? "met" : "MISSED" }'; }

echo "Making data in $work ..."
# 1 MB of Latin text: words with accented letters of code page 1252, as UTF-8.
perl -e '
    srand(42);
    my @words = qw(the quick brown fox jumps over lazy dog Zürich Straße café naïve résumé
                   Ærøskøbing façade señor œuvre São Paulo Ångström Müller déjà vu élève garçon);
    my $text = "";
    while (length($text) < 1_000_000) {
        $text .= $words[int(rand(@words))] . (rand() < 0.08 ? "\n" : " ");
    }
    print $text;' > "$work/chunk.utf8"
mkdir -p "$work/a"
for ((i = 0; i < 100; i++)); do cat "$work/chunk.utf8"; done > "$work/a/text.txt"
iconv -f UTF-8 -t CP1252 "$work/a/text.txt" > "$work/a/text1252.txt"
mkdir -p "$work/b"
head -c 4096 "$work/chunk.utf8" > "$work/small.txt"
for ((i = 0; i < 10000; i++)); do cp "$work/small.txt" "$work/b/file$i.txt"; done
mkdir -p "$work/c"
{ for ((i = 0; i < 1074; i++)); do cat "$work/chunk.utf8"; done | head -c 1073741824 > "$work/c/huge.txt"; } || true  # cat stops early by design
sync

size_a=$(stat -c %s "$work/a/text.txt")
size_a1252=$(stat -c %s "$work/a/text1252.txt")

echo
echo "(a) ${size_a} bytes of mixed Latin text, code page 1252, best of $runs runs"
t_dec=$(best_time "$work/out" "$cli" --decode --code-page 1252 "$work/a/text.txt" "$work/out")
t_dec_iconv=$(best_time "$work/out" sh -c 'iconv -f UTF-8 -t CP1252 "$0" > "$1/text.txt"' "$work/a/text.txt" "$work/out")
t_dec_uconv=$(best_time "$work/out" sh -c 'uconv -f UTF-8 -t windows-1252 "$0" > "$1/text.txt"' "$work/a/text.txt" "$work/out")
t_dec_cp=$(best_time "$work/out" cp "$work/a/text.txt" "$work/out/text.txt")
t_enc=$(best_time "$work/out" "$cli" --encode --code-page 1252 "$work/a/text1252.txt" "$work/out")
t_enc_iconv=$(best_time "$work/out" sh -c 'iconv -f CP1252 -t UTF-8 "$0" > "$1/text.txt"' "$work/a/text1252.txt" "$work/out")
t_enc_uconv=$(best_time "$work/out" sh -c 'uconv -f windows-1252 -t UTF-8 "$0" > "$1/text.txt"' "$work/a/text1252.txt" "$work/out")
t_enc_cp=$(best_time "$work/out" cp "$work/a/text1252.txt" "$work/out/text.txt")

printf '  %-8s %-12s %9s %8s\n' step tool seconds MB/s
for row in "Decode corvane-cli $t_dec $size_a" "Decode iconv $t_dec_iconv $size_a" "Decode uconv $t_dec_uconv $size_a" \
           "Decode cp $t_dec_cp $size_a" "Encode corvane-cli $t_enc $size_a1252" "Encode iconv $t_enc_iconv $size_a1252" \
           "Encode uconv $t_enc_uconv $size_a1252" "Encode cp $t_enc_cp $size_a1252"; do
    read -r step tool seconds bytes <<< "$row"
    printf '  %-8s %-12s %9.3f %8s\n' "$step" "$tool" "$seconds" "$(mb_per_s "$bytes" "$seconds")"
done
for step in Decode Encode; do
    if [[ $step == Decode ]]; then t=$t_dec; ti=$t_dec_iconv; tu=$t_dec_uconv; tc=$t_dec_cp
    else t=$t_enc; ti=$t_enc_iconv; tu=$t_enc_uconv; tc=$t_enc_cp; fi
    vs_iconv=$(ratio "$ti" "$t"); vs_cp=$(ratio "$t" "$tc")
    echo "  $step: throughput ${vs_iconv}x iconv's (target >= 5: $(verdict "$vs_iconv" 5 ">=")), $(ratio "$tu" "$t")x uconv's;" \
         "time ${vs_cp}x cp's (target <= 3: $(verdict "$vs_cp" 3 "<="))"
done

echo
echo "(b) 10,000 files of 4 KB, Encode under 1252, best of $runs runs"
t_many=$(best_time "$work/out" "$cli" --encode --code-page 1252 "$work/b/*" "$work/out")
t_many_cp=$(best_time "$work/out" cp -r "$work/b" "$work/out/b")
vs_cp=$(ratio "$t_many" "$t_many_cp")
printf '  corvane-cli %.3f s, cp -r %.3f s: %sx (target <= 3: %s)\n' "$t_many" "$t_many_cp" "$vs_cp" "$(verdict "$vs_cp" 3 "<=")"

echo
echo "(c) peak resident memory, Decode of a 1 GiB file"
rm -rf "$work/out"; mkdir -p "$work/out"
/usr/bin/time -v "$cli" --decode --code-page 1252 "$work/c/huge.txt" "$work/out" > /dev/null 2> "$work/time.log"
rss_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.log")
wall=$(awk '/Elapsed \(wall clock\)/ { print $NF }' "$work/time.log")
rm -rf "$work/out"; mkdir -p "$work/out"
/usr/bin/time -v sh -c 'iconv -f UTF-8 -t CP1252 "$0" > "$1/huge.txt"' "$work/c/huge.txt" "$work/out" 2> "$work/time-iconv.log"
rss_iconv_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time-iconv.log")
rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')
printf '  corvane-cli %s MiB in %s (target < 64 MiB: %s); iconv %.1f MiB\n' "$rss_mib" "$wall" \
       "$(awk -v m="$rss_mib" 'BEGIN { print (m < 64) ? "met" : "MISSED" }')" "$(awk -v k="$rss_iconv_kib" 'BEGIN { print k / 1024 }')"
