#!/usr/bin/env bash
# Whole-process benchmark of corvane-cli against iconv and cp, side by side.
#
#   bench/whole_process.sh [path/to/corvane-cli] [NAME...]
#
#   NAME         corpora to time (de fr en pl tr el ru ja zh ko he ar lt vi th); default all
#   BENCH_RUNS   runs per figure, default 5; every figure is the median
#   BENCH_BASELINE
#                another corvane-cli (an older build, say) timed in the same turns; every
#                row then also gives our wall time as a multiple of its (xbase) and its
#                time as a multiple of the floor (base xfloor), so that a busy machine
#                cannot pass for a change
#   BENCH_CLOCK  wall (default) or cpu: which figures the verdicts judge. Both are
#                printed: wall-clock seconds, and processor seconds (user + system),
#                which a busy machine disturbs less
#   CORVANE_CORPORA, CORVANE_CORPUS_MB
#                where the corpora are and their size (bench/corpora/make_corpora.sh
#                builds the missing ones first; see there for the text they hold)
#
# (a) Every corpus, every operation, converted with --code-page of its language:
#       Decode        utf8.txt  -> the code page   iconv -f UTF-8 -t CPnnn
#       Encode        ansi.txt  -> UTF-8           iconv -f CPnnn -t UTF-8
#       Unicode2Ansi  utf16.txt -> the code page   iconv -f UTF-16LE -t CPnnn
#     each against iconv doing that conversion, cp of the same input file,
#     `cat in > out`, and the I/O floor: reading the input to /dev/null, then
#     writing a file of corvane-cli's output size with cat (the sum of the
#     two), all taking turns within every run. Targets per row: corvane-cli
#     takes at most 1.5 times cp's time, has at least 4 times iconv's
#     throughput and takes at most 1.1 times the floor (Unicode2Ansi, which
#     writes half of what it reads: less than `cat in > out`); the row says
#     PASS or MISS. "same" tells whether corvane-cli wrote the bytes iconv
#     wrote (the code page tables of the two differ in a few places, so "no"
#     is not by itself a fault). xcat and xfloor are wall clock.
#     CORVANE_KERNEL set in the environment reaches corvane-cli.
# (b) 10,000 files of 4 KB of German text, Encode under 1252, against cp -r.
# (c) Peak resident memory of corvane-cli converting a 1 GiB file (target: within 8 MiB).
# Outputs go to a temporary folder under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${1:-${repo_root}/build/bin/corvane-cli}
shift || true
runs=${BENCH_RUNS:-5}
corpora=${CORVANE_CORPORA:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/corpora}
judged_clock=${BENCH_CLOCK:-wall}
baseline=${BENCH_BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BENCH_BASELINE: no program at $baseline" >&2; exit 1; }
[[ $judged_clock == wall || $judged_clock == cpu ]] || { echo "BENCH_CLOCK is wall or cpu" >&2; exit 1; }
max_time_vs_cp=1.5
min_speed_vs_iconv=4
max_time_vs_floor=1.1
[[ -x $cli ]] || { echo "corvane-cli not found at $cli (build it, or pass its path)" >&2; exit 1; }

# Packages the benchmark itself needs, installed when missing.
bench_packages=(libc-bin time coreutils)
missing=()
for package in "${bench_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
        "${missing[@]}" > /dev/null
fi

CORVANE_CORPORA=$corpora "$repo_root/bench/corpora/make_corpora.sh" "$@" | grep -v ': kept$' || true
mapfile -t corpus_rows < "$corpora/corpora.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# "WALL CPU": seconds a command takes, on the clock and in processor time
# (user + system); its output thrown away. The folder given first is emptied
# before, so every tool writes new files.
time_once() {
    local out_dir=$1; shift
    rm -rf "$out_dir"; mkdir -p "$out_dir"
    local TIMEFORMAT='%3R %3U %3S' timing
    timing=$({ time "$@" > /dev/null 2> "$work/stderr"; } 2>&1) ||
        { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    awk '{ printf "%.3f %.3f", $1, $2 + $3 }' <<< "$timing"
}

# The median of the given column (1 wall, 2 cpu) of "WALL CPU" figures.
median() {
    local column=$1; shift
    printf '%s\n' "$@" | awk -v c="$column" '{ print $c }' | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Below the clocks' millisecond a time counts as half a millisecond.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (a > 0 ? a : 0.0005) / (b > 0 ? b : 0.0005) }'; }
mb_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / (s > 0 ? s : 0.0005) / 1e6 }'; }
at_most() { awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v <= limit) }'; }

iconv_to_file() { iconv -f "$1" -t "$2" "$3" > "$4"; }
cat_to_file() { cat "$1" > "$2"; }
cat_to_null() { cat "$1" > /dev/null; }

passed=0
missed=0

# "CORVANE ICONV CP ICONV/CORVANE CORVANE/CP" of the medians of one column
# (1 wall, 2 cpu) of the figures in the arrays corvane, iconv_times, cp_times.
row_figures() {
    local t_corvane t_iconv t_cp
    t_corvane=$(median "$1" "${corvane[@]}")
    t_iconv=$(median "$1" "${iconv_times[@]}")
    t_cp=$(median "$1" "${cp_times[@]}")
    echo "$t_corvane $t_iconv $t_cp $(ratio "$t_iconv" "$t_corvane") $(ratio "$t_corvane" "$t_cp")"
}

print_row() {
    printf '%-8s %-12s %6s | %7s %7s %6s | %7s %7s %6s | %6s | %6s %5s | %6s %5s | %5s %6s | %5s %6s | %-4s %s\n' "$@"
}

# One row: an operation on one corpus, timed with corvane-cli, iconv and cp.
time_row() {
    local name=$1 code_page=$2 operation=$3 input=$4 from=$5 to=$6
    local file=${input##*/} bytes
    bytes=$(stat -c %s "$input")
    cat "$input" > /dev/null  # read once, so every tool starts from the page cache
    # A file of the output's size, for the floor's writing half.
    time_once "$work/corvane" "$cli" "--${operation,,}" --code-page "$code_page" "$input" "$work/corvane" > /dev/null
    head -c "$(stat -c %s "$work/corvane/$file")" /dev/zero > "$work/output-sized"
    local corvane=() iconv_times=() cp_times=() cat_times=() floor_times=() base_times=() run reading writing
    for ((run = 0; run < runs; run++)); do
        if [[ -n $baseline ]]; then
            base_times+=("$(time_once "$work/corvane" "$baseline" "--${operation,,}" --code-page "$code_page" \
                "$input" "$work/corvane")")
        fi
        reading=$(time_once "$work/floor" cat_to_null "$input")
        writing=$(time_once "$work/floor" cat_to_file "$work/output-sized" "$work/floor/$file")
        floor_times+=("$(awk -v r="$reading" -v w="$writing" 'BEGIN { split(r, a, " "); split(w, b, " ");
            printf "%.3f %.3f", a[1] + b[1], a[2] + b[2] }')")
        corvane+=("$(time_once "$work/corvane" "$cli" "--${operation,,}" --code-page "$code_page" "$input" \
            "$work/corvane")")
        iconv_times+=("$(time_once "$work/iconv" iconv_to_file "$from" "$to" "$input" "$work/iconv/$file")")
        cp_times+=("$(time_once "$work/cp" cp "$input" "$work/cp/$file")")
        cat_times+=("$(time_once "$work/cat" cat_to_file "$input" "$work/cat/$file")")
    done
    local vs_cat vs_floor
    vs_cat=$(ratio "$(median 1 "${corvane[@]}")" "$(median 1 "${cat_times[@]}")")
    vs_floor=$(ratio "$(median 1 "${corvane[@]}")" "$(median 1 "${floor_times[@]}")")
    local vs_base=- base_vs_floor=-
    if [[ -n $baseline ]]; then
        vs_base=$(ratio "$(median 1 "${corvane[@]}")" "$(median 1 "${base_times[@]}")")
        base_vs_floor=$(ratio "$(median 1 "${base_times[@]}")" "$(median 1 "${floor_times[@]}")")
    fi
    local same=no
    cmp -s "$work/corvane/$file" "$work/iconv/$file" && same=yes
    local wall cpu
    read -ra wall <<< "$(row_figures 1)"
    read -ra cpu <<< "$(row_figures 2)"
    local judged=("${wall[@]}")
    [[ $judged_clock == cpu ]] && judged=("${cpu[@]}")
    local verdict=PASS why=""
    at_most "${judged[4]}" "$max_time_vs_cp" || why+=" time>${max_time_vs_cp}x cp"
    at_most "$min_speed_vs_iconv" "${judged[3]}" || why+=" speed<${min_speed_vs_iconv}x iconv"
    at_most "$vs_floor" "$max_time_vs_floor" || why+=" time>${max_time_vs_floor}x floor"
    if [[ $operation == Unicode2Ansi ]] && ! awk -v v="$vs_cat" 'BEGIN { exit !(v < 1) }'; then why+=" not below cat"; fi
    if [[ -n $why ]]; then verdict="MISS:$why"; missed=$((missed + 1)); else passed=$((passed + 1)); fi
    print_row "$name-$code_page" "$operation" "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')" \
        "${wall[@]:0:3}" "${cpu[@]:0:3}" "$(mb_per_s "$bytes" "${wall[0]}")" "${wall[@]:3:2}" "${cpu[@]:3:2}" \
        "$vs_cat" "$vs_floor" "$vs_base" "$base_vs_floor" "$same" "$verdict"
}

echo "corvane-cli: $cli${CORVANE_KERNEL:+ (CORVANE_KERNEL=$CORVANE_KERNEL)}${baseline:+, baseline $baseline}"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
     "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "(a) whole process per corpus and operation, median of $runs runs;" \
     "targets: time <= ${max_time_vs_cp}x cp's, throughput >= ${min_speed_vs_iconv}x iconv's," \
     "time <= ${max_time_vs_floor}x the I/O floor's (Unicode2Ansi: below cat's)"
print_row "" "" "" "wall s" "" "" "cpu s" "" "" corv. wall "" cpu "" wall "" "base" "" "" ""
print_row corpus operation MB corvane iconv cp corvane iconv cp "MB/s" xiconv xcp xiconv xcp xcat xfloor xbase xfloor \
    same "verdict ($judged_clock clock)"
for row in "${corpus_rows[@]}"; do
    read -r name code_page <<< "$row"
    if (($# > 0)) && [[ ! " $* " == *" $name "* ]]; then continue; fi
    folder="$corpora/$name-$code_page"
    time_row "$name" "$code_page" Decode "$folder/utf8.txt" UTF-8 "CP$code_page"
    time_row "$name" "$code_page" Encode "$folder/ansi.txt" "CP$code_page" UTF-8
    time_row "$name" "$code_page" Unicode2Ansi "$folder/utf16.txt" UTF-16LE "CP$code_page"
done
echo "rows: $passed PASS, $missed MISS"

german="$corpora/de-1252"
[[ -f $german/ansi.txt ]] || { echo "(b) and (c) need the de corpus" >&2; exit 1; }

echo
echo "(b) 10,000 files of 4 KB, Encode under 1252, median of $runs runs"
mkdir -p "$work/small"
perl -e 'local $/ = \4096; my $text = <STDIN>;
    for my $i (0 .. 9999) { open(my $f, ">", "$ARGV[0]/file$i.txt") or die; print $f $text; }' "$work/small" < "$german/ansi.txt"
many=(); many_cp=()
for ((run = 0; run < runs; run++)); do
    many+=("$(time_once "$work/corvane" "$cli" --encode --code-page 1252 "$work/small/*" "$work/corvane")")
    many_cp+=("$(time_once "$work/cp" cp -r "$work/small" "$work/cp/small")")
done
for column in 1 2; do
    clock=$([[ $column == 1 ]] && echo wall || echo cpu)
    t_many=$(median "$column" "${many[@]}"); t_many_cp=$(median "$column" "${many_cp[@]}")
    vs_cp=$(ratio "$t_many" "$t_many_cp")
    verdict=""
    [[ $clock == "$judged_clock" ]] && verdict=" (target <= 3: $(at_most "$vs_cp" 3 && echo PASS || echo MISS))"
    printf '  %-4s corvane-cli %.3f s, cp -r %.3f s: %sx cp -r'"'"'s time%s\n' "$clock" "$t_many" "$t_many_cp" "$vs_cp" \
        "$verdict"
done
rm -rf "$work/small" "$work/corvane" "$work/cp"

echo
echo "(c) peak resident memory, Decode under 1252 of a 1 GiB file of German text"
mkdir -p "$work/huge"
copies=$((1073741824 / $(stat -c %s "$german/utf8.txt") + 1))
# cat stops early by design once head has its gibibyte
{ for ((i = 0; i < copies; i++)); do cat "$german/utf8.txt"; done | head -c 1073741824 > "$work/huge/huge.txt"; } || true
mkdir -p "$work/out"
/usr/bin/time -v "$cli" --decode --code-page 1252 "$work/huge/huge.txt" "$work/out" > /dev/null 2> "$work/time.log"
rss_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.log")
elapsed=$(awk '/Elapsed \(wall clock\)/ { print $NF }' "$work/time.log")
rm -rf "$work/out"; mkdir -p "$work/out"
# shellcheck disable=SC2016 # $0 and $1 are the inner shell's
/usr/bin/time -v sh -c 'iconv -f UTF-8 -t CP1252 "$0" > "$1/huge.txt"' "$work/huge/huge.txt" "$work/out" \
    2> "$work/time-iconv.log"
rss_iconv_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time-iconv.log")
rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')
printf '  corvane-cli %s MiB in %s (target <= 8 MiB: %s); iconv %.1f MiB\n' "$rss_mib" "$elapsed" \
    "$(awk -v m="$rss_mib" 'BEGIN { print (m <= 8) ? "PASS" : "MISS" }')" \
    "$(awk -v k="$rss_iconv_kib" 'BEGIN { print k / 1024 }')"
