#!/usr/bin/env bash
# Renders the pictures and the icon of the program from their SVG sources in this folder:
#   res/connect.bmp, res/replug.bmp  430 x 125, 8 bits per pixel, 256-colour palette (100 %)
#   res/connect-<scale>.bmp, res/replug-<scale>.bmp
#                                     the same pictures for 125, 150, 175 and 200 % display
#                                     scale: 430 x 125 times the scale, rounded, 8 bits per
#                                     pixel with 256 colours, run-length encoded (BI_RLE8)
#   res/QVR482TN.ico                  16/20/24/32/40/48/64 in 8 and 32 bits, 256 as PNG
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

# The scales the program has pictures for; 100 % is bitmaps 141 and 142 themselves.
scales="100 125 150 175 200"

picture() {  # svg, output bmp, scale in percent
  local width=$(( (430 * $3 + 50) / 100 )) height=$(( (125 * $3 + 50) / 100 ))
  rsvg-convert -w $width -h $height -b white "$1" -o "$work/picture.png"
  convert "$work/picture.png" -alpha off -dither None -colors 256 -type Palette -compress None \
      -units PixelsPerCentimeter -density 37.8 "BMP3:$work/picture.bmp"
  if [ "$3" = 100 ]; then
    python3 "$art/bmp8.py" "$work/picture.bmp" "$2"
  else  # its own resolution, run-length encoded
    python3 "$art/bmp8.py" "$work/picture.bmp" "$2" $(( (3780 * $3 + 50) / 100 ))
  fi
}

variant() {  # name, scale: the file of one picture at one scale
  if [ "$2" = 100 ]; then echo "$res/$1.bmp"; else echo "$res/$1-$2.bmp"; fi
}

printf '%s\n' "$arrow_in" | scene "付属のUSBケーブル" 0 0 >"$work/connect.svg"
printf '%s\n%s\n' "$arrow_out" "$arrow_back_in" | scene "一旦外して再び接続する" 0 -10 >"$work/replug.svg"
for scale in $scales; do
  picture "$work/connect.svg" "$(variant connect $scale)" $scale
  picture "$work/replug.svg" "$(variant replug $scale)" $scale
done

# Icon: a detailed drawing for the large sizes, a simplified one for 16 to 24 pixels. Small
# icons at 100/125/150/200 % are 16/20/24/32 pixels, large ones 32/40/48/64.
for size in 32 40 48 64 256; do
  rsvg-convert -w $size -h $size "$art/icon.svg" -o "$work/icon$size.png"
done
for size in 16 20 24; do
  rsvg-convert -w $size -h $size "$art/icon-small.svg" -o "$work/icon$size.png"
done
python3 "$art/make_ico.py" "$res/QVR482TN.ico" "$work" 16 20 24 32 40 48 64 256
echo "rendered: the pictures at $scales % in $res, and $res/QVR482TN.ico"
