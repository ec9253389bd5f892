#!/usr/bin/env bash
# Draws the product's icon (a cloud over a screen on a blue rounded square)
# with ImageMagick and writes the sizes the tray, the windows and the
# launchers use into html/img/. Run by hand after changing the drawing; the
# pictures are kept in the repository.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/html/img"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Master drawing at 512 x 512.
convert -size 512x512 xc:none \
  \( -size 512x512 gradient:'#2f8cff'-'#1446b8' \) \
  \( -size 512x512 xc:none -fill white -draw "roundrectangle 16,16 495,495 96,96" \) \
  -delete 0 -compose DstIn -composite \
  -fill none -stroke white -strokewidth 26 -draw "roundrectangle 92,150 420,364 28,28" \
  -stroke none -fill white -draw "rectangle 236,364 276,408" -draw "roundrectangle 170,400 342,428 12,12" \
  -fill white -draw "circle 214,262 214,218" -draw "circle 282,238 282,178" -draw "circle 334,270 334,234" \
  -draw "roundrectangle 170,250 370,306 28,28" \
  "$tmp/master.png"

for size in 16 22 24 32 48 64 128 256; do
  convert "$tmp/master.png" -resize "${size}x${size}" -depth 8 -strip "PNG32:$out/app-$size.png"
done
# The tray loads one picture and lets the panel scale it.
cp "$out/app-64.png" "$out/tray.png"
echo "icons written to $out"
