#!/usr/bin/env bash
# Starts the demo server (manifest, client files, launcher block) on loopback.
# Arguments go to hm-demo-server: --port N, --print-url, --client DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/linux/tools/hm-demo-server"
if [ ! -x "$bin" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target hm-demo-server >/dev/null
fi
exec "$bin" "$@"
