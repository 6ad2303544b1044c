#!/bin/sh
# Draws the application icon (256, 128, 64, 48, 32 and 24 px, 32-bit RGBA),
# the Windows icon file holding all six, and the 170x67 logo into resources/.
# Needs ImageMagick 6 and the DejaVu fonts. Output is reproducible: PNG time
# chunks are left out.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../resources"}
mkdir -p "$out/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font_bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
font_book=$(fc-match -f '%{file}' 'DejaVu Sans')
png_opts="-define png:exclude-chunks=date,time -strip"

# The mark: a rounded tile with a deep-blue gradient, two opposed arrows
# (one encoding turning into another) and a white "C" ring around them.
convert -size 256x256 gradient:'#2f7fd0'-'#163a78' -alpha set \
  \( -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 52,52' \) \
  -compose DstIn -composite \
  \( -size 256x256 xc:none -fill none -stroke white -strokewidth 22 \
     -draw 'circle 128,128 212,128' \
     \( -size 256x256 xc:none -fill white -draw 'polygon 128,128 256,20 256,236' \) \
     -compose DstOut -composite \) \
  -compose Over -composite \
  -stroke none -fill '#ffc845' \
  -draw 'rectangle 92,98 150,114' -draw 'polygon 148,82 182,106 148,130' \
  -fill '#ffffff' \
  -draw 'rectangle 106,142 164,158' -draw 'polygon 108,126 74,150 108,174' \
  "$work/mark.png"

for size in 256 128 64 48 32 24; do
  convert "$work/mark.png" -filter Lanczos -resize "${size}x${size}" \
    $png_opts "PNG32:$out/icons/corvane-$size.png"
done

convert "$out/icons/corvane-256.png" "$out/icons/corvane-128.png" "$out/icons/corvane-64.png" \
  "$out/icons/corvane-48.png" "$out/icons/corvane-32.png" "$out/icons/corvane-24.png" \
  "$out/icons/corvane.ico"

# The logo: the mark at the left, the name and a tag line beside it.
convert -size 170x67 xc:none \
  \( "$work/mark.png" -filter Lanczos -resize 57x57 \) -geometry +4+5 -composite \
  -font "$font_bold" -pointsize 21 -fill '#163a78' -annotate +66+36 'Corvane' \
  -font "$font_book" -pointsize 10 -fill '#4a5a70' -annotate +67+52 'text encodings' \
  $png_opts "PNG32:$out/logo.png"
