#!/usr/bin/env bash
# make-icon.sh OUT.ico: the launcher's icon with every usual size (16 to 256
# pixels) in one .ico. Rendered from the page's emblem sources in
# frontend/art (the small emblem up to 32 pixels, the full one above) with
# rsvg-convert; without it, scaled from the rendered PNGs in
# frontend/dist/img. ImageMagick packs the frames.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
art=$root/frontend/art
img=$root/frontend/dist/img
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

frames=()
for s in 16 20 24 32 40 48 64 128 256; do
  if [ "$s" -le 32 ]; then svg=$art/emblem-small.svg; png=$img/mark-32.png
  else svg=$art/emblem.svg; png=$img/mark-128.png; fi
  if command -v rsvg-convert >/dev/null && [ -f "$svg" ]; then
    rsvg-convert --format png --width "$s" --height "$s" --output "$work/$s.png" "$svg"
  else
    convert "$png" -background none -filter Lanczos -resize "${s}x${s}" "PNG32:$work/$s.png"
  fi
  frames+=("$work/$s.png")
done
convert "${frames[@]}" "$work/out.ico"
mv "$work/out.ico" "$out"
