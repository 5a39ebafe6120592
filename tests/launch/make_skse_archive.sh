#!/usr/bin/env bash
# Packs the stand-in loader into an SKSE64 archive laid out as the real one is
# (a top folder with the loader, the game version's DLL and a script).
#   make_skse_archive.sh LOADER OUT.7z
set -euo pipefail
loader=$1
out=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
top=$tree/skse64_2_02_06
mkdir -p "$top/Data/Scripts"
cp "$loader" "$top/skse64_loader.exe"
printf 'stand-in SKSE64 runtime for 1.6.1170\n' >"$top/skse64_1_6_1170.dll"
printf 'pex stand-in\n' >"$top/Data/Scripts/Actor.pex"
rm -f "$out"
(cd "$tree" && 7zz a -bso0 -bsp0 -m0=lzma2 "$out" skse64_2_02_06)
