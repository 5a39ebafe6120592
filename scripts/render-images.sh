#!/usr/bin/env bash
# Renders the page's images from their SVG sources in frontend/art into
# frontend/dist/img (RGBA PNG). The PNGs are committed, so the build needs no
# renderer; run this after changing a source.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
art=$root/frontend/art
out=$root/frontend/dist/img
command -v rsvg-convert >/dev/null || { echo "rsvg-convert missing: apt-get install librsvg2-bin" >&2; exit 1; }
mkdir -p "$out"
render() { rsvg-convert --format png --width "$2" --height "$2" --output "$out/$3" "$art/$1"; }
for size in 24 32; do render emblem-small.svg "$size" "mark-$size.png"; done
for size in 48 64 128; do render emblem.svg "$size" "mark-$size.png"; done
render lockup.svg 512 lockup.png
ls -l "$out"
