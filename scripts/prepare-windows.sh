#!/usr/bin/env bash
# The step before `cmake --preset windows`: makes build/deps/mingw, the prefix
# the windows preset reads libarchive and liblzma from, point at the cached
# cross-built libraries (scripts/deps-windows.sh builds them once, ~5 minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$("$root/scripts/deps-windows.sh")
mkdir -p "$root/build/deps"
ln -sfn "$prefix" "$root/build/deps/mingw"
