#!/bin/sh
# Starts the program under a virtual X server and saves a picture of its
# window. With --converting, a light window manager runs too, xdotool types
# the paths of six large files and clicks Start, and the picture is taken
# while they convert, after the first one is done.
# Usage: tools/take_screenshot.sh [--converting] [program] [output.png]
# Needs xvfb (xvfb-run), xauth, x11-utils and ImageMagick; for --converting
# also xdotool and openbox.
set -eu

converting=0
if [ "${1:-}" = "--converting" ]; then
  converting=1
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-"$here/../build/bin/corvane"}
default_output="$here/../docs/screenshot.png"
[ "$converting" -eq 0 ] || default_output="$here/../docs/screenshot-converting.png"
output=${2:-"$default_output"}
mkdir -p "$(dirname "$output")"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-screenshot.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ "$converting" -eq 1 ]; then
  mkdir -p "$work/in" "$work/out"
  yes 'Grüße aus Köln, café, naïve résumé' | head -c 200000000 > "$work/in/part1.txt"
  for i in 2 3 4 5 6; do cp "$work/in/part1.txt" "$work/in/part$i.txt"; done
fi

xvfb-run --auto-servernum --server-args="-screen 0 800x600x24" sh -c '
  program=$1 output=$2 work=$3 converting=$4
  title="UTF-8 Encoder/Decoder"
  if [ "$converting" -eq 1 ]; then
    openbox > /dev/null 2>&1 &
    sleep 1
  fi
  LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$program" &
  pid=$!
  for _ in $(seq 50); do
    if xwininfo -root -tree | grep -q "\"$title\""; then break; fi
    sleep 0.2
  done
  sleep 1
  if [ "$converting" -eq 1 ]; then
    wid=$(xdotool search --name "^$title\$" | head -n 1)
    xdotool windowactivate --sync "$wid"
    xdotool key --clearmodifiers alt+i
    xdotool type --delay 2 "$work/in/*"
    xdotool key --clearmodifiers alt+o
    xdotool type --delay 2 "$work/out"
    xdotool mousemove --window "$wid" 60 253 click 1
    for _ in $(seq 600); do
      [ -n "$(ls "$work/out")" ] && break
      sleep 0.1
    done
    sleep 0.5
  fi
  import -window "$title" -define png:exclude-chunks=date,time "PNG24:$output"
  kill "$pid"
' sh "$program" "$output" "$work" "$converting"
echo "saved $output"
