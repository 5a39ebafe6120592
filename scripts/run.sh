#!/usr/bin/env bash
# Sets up, builds and runs the launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
# A data folder of the demo's own, so a player's real configuration is never touched.
export LOCALAPPDATA="$root/demo-data"
mkdir -p "$LOCALAPPDATA"
exec "$root/build/linux/src/cmd/cli/hollowmarch-cli" version
