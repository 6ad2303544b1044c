#!/bin/sh
# Draws the application icon (256, 128, 64, 48, 32, 24 and 16 px, 32-bit RGBA,
# and icons/corvane.svg, the same mark as vectors for any size), the Windows
# icon file holding the six from 24 px up, and the logo into resources/: two
# SVG pictures on a 170x67 canvas, logo.svg for light windows and
# logo-dark.svg for dark ones, with the lettering turned into outlines so
# they look the same wherever they are drawn.
# Needs ImageMagick 6, python3-fonttools and the DejaVu fonts. Output is
# reproducible: PNG time chunks are left out.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../resources"}
mkdir -p "$out/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font_bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
font_book=$(fc-match -f '%{file}' 'DejaVu Sans')
# fontTools comes with the system's Python.
python=$(command -v /usr/bin/python3 || command -v python3)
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

for size in 256 128 64 48 32 24 16; do
  convert "$work/mark.png" -filter Lanczos -resize "${size}x${size}" \
    $png_opts "PNG32:$out/icons/corvane-$size.png"
done

convert "$out/icons/corvane-256.png" "$out/icons/corvane-128.png" "$out/icons/corvane-64.png" \
  "$out/icons/corvane-48.png" "$out/icons/corvane-32.png" "$out/icons/corvane-24.png" \
  "$out/icons/corvane.ico"

# The mark as vectors, in the 256-unit square of the raster icons.
mark_svg_elements() {
  cat <<SVG
    <rect x="8" y="8" width="239" height="239" rx="52" fill="url(#tile)"/>
    <path d="M192.18 73.79 A84 84 0 1 0 192.18 182.21" fill="none" stroke="#ffffff" stroke-width="22"/>
    <path d="M92 98 H150 V114 H92 Z M148 82 L182 106 L148 130 Z" fill="#ffc845"/>
    <path d="M106 142 H164 V158 H106 Z M108 126 L74 150 L108 174 Z" fill="#ffffff"/>
SVG
}
tile_gradient='<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#2f7fd0"/>
      <stop offset="1" stop-color="#163a78"/>
    </linearGradient>'

{
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
  echo "  <defs>
    $tile_gradient
  </defs>"
  mark_svg_elements
  echo '</svg>'
} > "$out/icons/corvane.svg"

# The logo: the mark at the left, the name and a tag line beside it. The mark
# is drawn again as vectors, in the 256-unit square of the icon, scaled to
# 57 px at 4,5; the lettering is DejaVu Sans, outlined with fontTools.
lettering() {  # font file, size in px, x, baseline y, colour, text
  "$python" - "$@" <<'PY'
import sys
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.ttLib import TTFont

path, size, x, y, colour, text = sys.argv[1:]
font = TTFont(path)
glyphs = font.getGlyphSet()
cmap = font.getBestCmap()
scale = float(size) / font["head"].unitsPerEm
print(f'  <g fill="{colour}" transform="translate({x} {y}) scale({scale:.6f} {-scale:.6f})">')
advance = 0
for character in text:
    name = cmap[ord(character)]
    pen = SVGPathPen(glyphs)
    glyphs[name].draw(pen)
    if pen.getCommands():
        print(f'    <path transform="translate({advance} 0)" d="{pen.getCommands()}"/>')
    advance += glyphs[name].width
print("  </g>")
PY
}

logo_svg() {  # name colour, tag line colour
  cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="170" height="67" viewBox="0 0 170 67">
  <defs>
    $tile_gradient
  </defs>
  <g transform="translate(4 5) scale(0.222656)">
$(mark_svg_elements)
  </g>
SVG
  lettering "$font_bold" 21 66 36 "$1" Corvane
  lettering "$font_book" 10 67 52 "$2" 'text encodings'
  echo '</svg>'
}

# Deep blue and slate on a light window; near white and light slate on a dark one.
logo_svg '#163a78' '#4a5a70' > "$out/logo.svg"
logo_svg '#eef3fb' '#b4c2d6' > "$out/logo-dark.svg"
