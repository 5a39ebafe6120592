#!/usr/bin/env bash
# Sets up, builds and runs the launcher against the bundled demo server.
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

# The demo server (manifest, client files, accounts, status responder) on a
# free loopback port; the launcher's manifest URL points at it.
url_file=$(mktemp)
"$root/build/linux/tools/hm-demo-server" --port 0 --print-url --accounts >"$url_file" &
demo=$!
trap 'kill $demo 2>/dev/null; rm -f "$url_file"' EXIT
for _ in $(seq 100); do
  [ -s "$url_file" ] && break
  sleep 0.1
done
url=$(head -n 1 "$url_file")
[ -n "$url" ] || { echo "run: the demo server did not start" >&2; exit 1; }
echo "demo server: $url"
"$root/build/linux/src/cmd/cli/hollowmarch-cli" config set manifest-url "$url"

# The window when there is a display; otherwise the loopback bridge, whose URL
# line opens the page in a browser.
launcher="$root/build/linux/src/cmd/gui/hollowmarch"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$launcher"
else
  "$launcher" --serve
fi
