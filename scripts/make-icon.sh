#!/usr/bin/env bash
# make-icon.sh OUT.ico [IMG_DIR]: the launcher's icon with every usual size
# (16 to 256 pixels) in one .ico, made with ImageMagick. From the page's
# emblem art (IMG_DIR/mark-*.png, the largest one scaled for each size) when
# it exists, otherwise a placeholder emblem drawn here.
set -euo pipefail
out=$1
img=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

largest=""
if [ -n "$img" ]; then
  for size in 128 64 48 32 24; do
    if [ -f "$img/mark-$size.png" ]; then largest="$img/mark-$size.png"; break; fi
  done
fi

if [ -n "$largest" ]; then
  src=$largest
else
  # Placeholder: an ink tile with a cyan rim and a bone "H" between two peaks.
  src=$work/placeholder.png
  convert -size 256x256 xc:none \
    -fill '#0a1628' -stroke '#4fd8ff' -strokewidth 10 -draw 'roundrectangle 10,10 246,246 44,44' \
    -stroke none -fill '#4fd8ff' -draw 'polygon 40,200 96,96 128,150 160,96 216,200' \
    -fill '#0a1628' -draw 'polygon 70,200 96,150 128,200' -draw 'polygon 128,200 160,150 186,200' \
    -fill '#f2ece0' -draw 'rectangle 84,56 104,136' -draw 'rectangle 152,56 172,136' \
    -draw 'rectangle 84,86 172,104' \
    "$src"
fi

sizes=(16 20 24 32 40 48 64 128 256)
frames=()
for s in "${sizes[@]}"; do
  convert "$src" -background none -filter Lanczos -resize "${s}x${s}" -gravity center \
    -extent "${s}x${s}" "PNG32:$work/$s.png"
  frames+=("$work/$s.png")
done
convert "${frames[@]}" "$work/out.ico"
mv "$work/out.ico" "$out"
