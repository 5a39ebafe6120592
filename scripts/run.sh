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

# A stand-in game folder (a SkyrimSE.exe with the supported version) and the
# stand-in SKSE64 archive the demo server offers, whose loader starts a stand-in
# game for a minute: a newcomer sees a whole Play without Skyrim.
# HM_DEMO_STEAM=1 plays a Linux or Steam Deck player instead: a home folder
# with a fake Steam (tests/support/fake_steam.py) whose SD card library holds
# the game, started through a fake Proton; HM_DEMO_STEAM=no-prefix leaves out
# the prefix Steam makes at the game's first start.
game="$LOCALAPPDATA/game"
if [ -n "${HM_DEMO_STEAM:-}" ]; then
  export HOME="$LOCALAPPDATA/steam-home" XDG_DATA_HOME="" FAKE_PROTON_GAME_SECONDS=60
  prefix=$([ "$HM_DEMO_STEAM" = no-prefix ] && echo --no-prefix || true)
  game=$(python3 "$root/tests/support/fake_steam.py" "$HOME" \
    --game-exe "$root/build/linux/tests/game/fixtures/versioned/SkyrimSE.exe" $prefix)
else
  mkdir -p "$game"
  cp "$root/build/linux/tests/game/fixtures/versioned/SkyrimSE.exe" "$game/SkyrimSE.exe"
  echo 60 >"$game/stand-in-game.txt"
fi
skse="$root/build/linux/tests/launch/skse64_2_02_06.7z"

# The demo server (manifest, client files, accounts, status responder) on a
# free loopback port; the launcher's manifest URL points at it.
# Its release is signed with the demo's own key (tools/demo/demo-release-key.pem:
# a demo key, published with the source, that guards nothing else), and the
# launcher trusts that key, so the signed road is the one a newcomer sees.
# HM_DEMO_CAPTCHA=picture has every sign-in and registration ask for the
# digits of a picture too, as an account service under attack would.
demo_key="$root/tools/demo/demo-release-key.pem"
captcha=$([ "${HM_DEMO_CAPTCHA:-}" = picture ] && echo --picture-captcha || true)
url_file=$(mktemp)
"$root/build/linux/tools/hm-demo-server" --port 0 --print-url --accounts --skse "$skse" \
  --sign "$demo_key" $captcha >"$url_file" &
demo=$!
trap 'kill $demo 2>/dev/null; rm -f "$url_file"' EXIT
for _ in $(seq 100); do
  [ -s "$url_file" ] && break
  sleep 0.1
done
url=$(head -n 1 "$url_file")
[ -n "$url" ] || { echo "run: the demo server did not start" >&2; exit 1; }
echo "demo server: $url"
cli="$root/build/linux/src/cmd/cli/hollowmarch-cli"
"$cli" config set manifest-url "$url"
"$cli" config set manifest-key "$("$cli" publish pubkey "$demo_key")"
"$cli" config set game-path "$game"

# The window when there is a display; otherwise the loopback bridge, whose URL
# line opens the page in a browser.
launcher="$root/build/linux/src/cmd/gui/hollowmarch"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$launcher"
else
  "$launcher" --serve
fi
