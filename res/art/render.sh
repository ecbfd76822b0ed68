#!/usr/bin/env bash
# Renders the pictures and the icon of the program from their SVG sources in this folder:
#   res/connect.bmp, res/replug.bmp  430 x 125, 8 bits per pixel, 256-colour palette
#   res/QVR482TN.ico                  16/24/32/48 in 8 and 32 bits, 256 as PNG
# Needs rsvg-convert (librsvg2-bin), ImageMagick, fonts-noto-cjk, fonts-dejavu-core and python3.
# The rendered files are kept in res/, so a build never needs these tools.
set -euo pipefail
art=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
res=$(dirname "$art")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One scene, two pictures: the caption and the arrows at the computer's end differ.
arrow_in='  <line x1="250" y1="76" x2="280" y2="76" stroke="#e8590c" stroke-width="3.2" marker-end="url(#head)"/>'
arrow_out='  <line x1="284" y1="74" x2="252" y2="74" stroke="#e8590c" stroke-width="3.2" marker-end="url(#head)"/>'
arrow_back_in='  <line x1="250" y1="107" x2="282" y2="107" stroke="#e8590c" stroke-width="3.2" marker-end="url(#head)"/>'

scene() {  # caption, unit plug shift, computer plug shift, arrow lines
  sed -e "s|@CAPTION@|$1|" -e "s|@UNIT_PLUG_SHIFT@|$2|" -e "s|@PC_PLUG_SHIFT@|$3|" \
      -e "/@PC_ARROWS@/{
r /dev/stdin
d
}" "$art/scene.svg.in"
}

picture() {  # svg, output bmp
  rsvg-convert -w 430 -h 125 -b white "$1" -o "$work/picture.png"
  convert "$work/picture.png" -alpha off -dither None -colors 256 -type Palette -compress None \
      -units PixelsPerCentimeter -density 37.8 "BMP3:$work/picture.bmp"
  python3 "$art/bmp8.py" "$work/picture.bmp" "$2"
}

printf '%s\n' "$arrow_in" | scene "付属のUSBケーブル" 0 0 >"$work/connect.svg"
printf '%s\n%s\n' "$arrow_out" "$arrow_back_in" | scene "一旦外して再び接続する" 0 -10 >"$work/replug.svg"
picture "$work/connect.svg" "$res/connect.bmp"
picture "$work/replug.svg" "$res/replug.bmp"

# Icon: a detailed drawing for the large sizes, a simplified one for 16 and 24 pixels.
for size in 32 48 256; do
  rsvg-convert -w $size -h $size "$art/icon.svg" -o "$work/icon$size.png"
done
for size in 16 24; do
  rsvg-convert -w $size -h $size "$art/icon-small.svg" -o "$work/icon$size.png"
done
python3 "$art/make_ico.py" "$res/QVR482TN.ico" "$work" 16 24 32 48 256
echo "rendered: $res/connect.bmp $res/replug.bmp $res/QVR482TN.ico"
