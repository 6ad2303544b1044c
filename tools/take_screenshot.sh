#!/bin/sh
# Starts the program under a virtual X server and saves a picture of its
# window. Usage: tools/take_screenshot.sh [program] [output.png]
# Needs xvfb (xvfb-run), xauth, x11-utils and ImageMagick.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program=${1:-"$here/../build/bin/corvane"}
output=${2:-"$here/../docs/screenshot.png"}
mkdir -p "$(dirname "$output")"

xvfb-run --auto-servernum --server-args="-screen 0 800x600x24" sh -c '
  QT_QPA_PLATFORM=xcb "$1" &
  pid=$!
  for _ in $(seq 50); do
    if xwininfo -root -tree | grep -q "\"UTF-8 Encoder/Decoder\""; then break; fi
    sleep 0.2
  done
  sleep 1
  import -window "UTF-8 Encoder/Decoder" -define png:exclude-chunks=date,time "PNG24:$2"
  kill "$pid"
' sh "$program" "$output"
echo "saved $output"
