#!/usr/bin/env bash
# The window against corvane-cli on one job: many small files decoded from
# UTF-8 under code page 1252 (18,000 files unless BENCH_FILES says otherwise).
# The window is driven as a user drives it, under a virtual X server with a
# light window manager: xdotool types the two paths and clicks Start, and the
# run counts as done when the last output file is in place (its time is the
# output folder's last change). Runs alternate between the two programs; the
# script prints every time, each program's median and the ratio of medians.
# Usage: bench/window_vs_cli.sh [folder holding corvane and corvane-cli]
# Settings: BENCH_FILES (18000), BENCH_RUNS (6), BENCH_CLI_JOBS (1: the window
# converts one file at a time, so the tool does the same job the same way;
# 0 leaves the tool its default of one job per processor).
# Needs: Xvfb (xvfb), xdotool, perl, /usr/bin/time (time); openbox is used when installed.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_dir=${1:-${repo_root}/build/bin}
window=${bin_dir}/corvane
cli=${bin_dir}/corvane-cli
files=${BENCH_FILES:-18000}
runs=${BENCH_RUNS:-6}
cli_jobs=${BENCH_CLI_JOBS:-1}
cli_options=(--decode)
[[ $cli_jobs == 0 ]] || cli_options+=(--jobs "$cli_jobs")
title="UTF-8 Encoder/Decoder"
for program in "$window" "$cli"; do
    [[ -x $program ]] || { echo "not found: $program (build it, or pass the folder holding it)" >&2; exit 1; }
done
for tool in Xvfb xdotool perl /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-window-bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Both programs take the ANSI code page from the locale: 1252 here.
export LC_ALL=C.UTF-8
unset LANG LC_CTYPE

echo "Making $files files in $work ..."
mkdir -p "$work/in"
perl -e '
    my ($folder, $count) = @ARGV;
    for my $i (0 .. $count - 1) {
        open(my $file, ">", "$folder/file$i.txt") or die "$folder/file$i.txt: $!";
        print $file "Gr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln, Stra\xc3\x9fe $i: caf\xc3\xa9, na\xc3\xafve, r\xc3\xa9sum\xc3\xa9.\n";
        close($file);
    }' "$work/in" "$files"
size=$(stat -c %s "$work/in/file0.txt")

# A virtual screen; Xvfb tells its display number when it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
if command -v openbox > /dev/null; then
    openbox > /dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi

QT_QPA_PLATFORM=xcb "$window" > "$work/window.log" 2>&1 &
pids+=($!)
window_pid=$!
wid=$(timeout 20 xdotool search --sync --name "^${title}\$" | head -n 1)
[[ -n $wid ]] || { echo "the window did not appear" >&2; exit 1; }
sleep 1

# The two paths, typed into the fields as a user would (Alt+I, Alt+O focus them).
xdotool windowactivate --sync "$wid" 2> /dev/null || xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers alt+i
xdotool type --delay 2 "$work/in/*"
xdotool key --clearmodifiers alt+o
xdotool type --delay 2 "$work/out"
sleep 0.3

now() { date +%s.%N; }
# Processor seconds (user + system) a process has used so far.
cpu_seconds() { awk -v tick="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / tick }' "/proc/$1/stat"; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
converted() { ls -U "$work/out" | wc -l; }

# An empty output folder, with the removal of the last run's files settled.
fresh_output() { rm -rf "$work/out"; mkdir "$work/out"; sync; sleep 1; }

# Each prints "wall-seconds processor-seconds".
time_cli() {
    fresh_output
    local start end before after
    start=$(now)
    /usr/bin/time -f "%U %S" -o "$work/cli.time" "$cli" "${cli_options[@]}" "$work/in/*" "$work/out" > /dev/null
    end=$(now)
    [[ $(converted) -eq $files ]] || { echo "corvane-cli converted $(converted) of $files files" >&2; exit 1; }
    echo "$(elapsed "$start" "$end") $(awk '{ printf "%.2f", $1 + $2 }' "$work/cli.time")"
}

# From the Start click to the output folder's last change, the rename that
# puts the last file in place; the window's designed 100 ms start delay is in.
# Processor time counts the window and the X server, which does its drawing.
time_window() {
    fresh_output
    local start last count=0 cpu_before cpu_after
    cpu_before=$(awk -v a="$(cpu_seconds "$window_pid")" -v b="$(cpu_seconds "$xvfb_pid")" 'BEGIN { print a + b }')
    start=$(now)
    xdotool mousemove --window "$wid" 60 253 click 1
    # Done when the folder has stopped changing and holds every file. Only
    # the folder's time is polled: listing it meanwhile would slow the run.
    local seen="" stamp
    for _ in $(seq 600); do
        sleep 0.2
        stamp=$(stat -c %.9Y "$work/out")
        if [[ $stamp == "$seen" ]]; then
            count=$(converted)
            [[ $count -eq $files ]] && break
        fi
        seen=$stamp
    done
    [[ $count -eq $files ]] || { echo "the window converted $count of $files files" >&2; exit 1; }
    last=$(stat -c %.9Y "$work/out")
    cpu_after=$(awk -v a="$(cpu_seconds "$window_pid")" -v b="$(cpu_seconds "$xvfb_pid")" 'BEGIN { print a + b }')
    echo "$(elapsed "$start" "$last") $(awk -v a="$cpu_before" -v b="$cpu_after" 'BEGIN { printf "%.2f", b - a }')"
}

cli_wall=() cli_cpu=() window_wall=() window_cpu=()
# The two programs take turns going first, as whichever runs second was seen
# to be slowed by the file-system work the first one leaves behind.
measure_cli() {
    read -r wall cpu <<< "$(time_cli)"
    cli_wall+=("$wall") cli_cpu+=("$cpu")
}
measure_window() {
    read -r wall cpu <<< "$(time_window)"
    window_wall+=("$wall") window_cpu+=("$cpu")
}
for ((run = 1; run <= runs; run++)); do
    if ((run % 2)); then measure_cli; measure_window; else measure_window; measure_cli; fi
    echo "  run $run: corvane-cli ${cli_wall[-1]} s (processor ${cli_cpu[-1]} s)," \
         "window ${window_wall[-1]} s (processor ${window_cpu[-1]} s)"
done

ratio() { awk -v w="$1" -v c="$2" 'BEGIN { printf "%.2f", w / c }'; }
wall_ratio=$(ratio "$(median "${window_wall[@]}")" "$(median "${cli_wall[@]}")")
cpu_ratio=$(ratio "$(median "${window_cpu[@]}")" "$(median "${cli_cpu[@]}")")
echo
echo "$files files of $size bytes, Decode under code page 1252, median of $runs runs; corvane-cli ${cli_options[*]}"
printf '  %-12s %8s %10s\n' "" "wall s" "processor s"
printf '  %-12s %8.3f %10.2f\n' corvane-cli "$(median "${cli_wall[@]}")" "$(median "${cli_cpu[@]}")"
printf '  %-12s %8.3f %10.2f\n' window "$(median "${window_wall[@]}")" "$(median "${window_cpu[@]}")"
echo "  window / corvane-cli: $wall_ratio wall (target <= 1.3: $(awk -v r="$wall_ratio" 'BEGIN { print (r <= 1.3) ? "met" : "MISSED" }')), $cpu_ratio processor"
echo "  (the window's wall time runs from the Start click and holds its 100 ms start delay;"
echo "   its processor time adds the X server's)"
