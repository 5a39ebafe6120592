#!/usr/bin/env bash
# Under Xvfb and a private session bus: the launcher's WebKitGTK window on the
# demo server with accounts, signed in by synthesised keys alone (the address,
# Enter, which asks for the password and focuses it, the password, Enter),
# until the Play screen shows with the realm rail. Saves gtk_signin.png into the
# build folder.
#   gtk_signin.sh HOLLOWMARCH DEMO_SERVER SKYRIMSE_EXE BUILD_DIR
set -euo pipefail
exe=$1
demo_server=$2
game_exe=$3
out=$4
data=$(mktemp -d)
export LOCALAPPDATA=$data XDG_CONFIG_HOME=$data HOME=$data
export HM_WEBKIT_CONSOLE=1  # the page's console messages on standard output
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$data"' EXIT

"$demo_server" --print-url --status-port 0 --accounts >"$data/demo.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$data/demo.out" ] && break
  sleep 0.1
done
url=$(head -n 1 "$data/demo.out")
[ -n "$url" ] || { echo "the demo server did not start"; exit 1; }
mkdir -p "$data/Hollowmarch" "$data/game"
cp "$game_exe" "$data/game/SkyrimSE.exe"
printf '{"gamePath": "%s", "settings": {"manifestUrl": "%s"}}\n' "$data/game" "$url" \
  >"$data/Hollowmarch/config.json"

"$exe" >"$data/launcher.out" 2>&1 &
pids+=($!)
win=""
for _ in $(seq 100); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Hollowmarch\":" {print $1; exit}')
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window titled Hollowmarch"; cat "$data/launcher.out"; exit 1; }

# The brightest pixel of the rail's realm list: the sign-in screen leaves that
# part of the window empty, the Play screen writes the realm names there.
rail_brightness() {
  import -window "$win" "$out/gtk_signin.png"
  convert "$out/gtk_signin.png" -crop 180x100+18+140 -colorspace Gray -format '%[fx:maxima]' info:
}

# The sign-in form takes nothing in its first moments on screen.
sleep 4
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
awk -v b="$(rail_brightness)" 'BEGIN { exit !(b < 0.5) }' || { echo "the rail shows before signing in"; exit 1; }
xdotool type --delay 20 "demo@hollowmarch.test"
xdotool key Return
xdotool type --delay 20 "demo-password"
xdotool key Return

for _ in $(seq 60); do
  awk -v b="$(rail_brightness)" 'BEGIN { exit !(b > 0.7) }' && break
  sleep 0.5
done
awk -v b="$(rail_brightness)" 'BEGIN { exit !(b > 0.7) }' ||
  { echo "no Play screen after signing in"; cat "$data/launcher.out"; exit 1; }
[ -s "$data/Hollowmarch/account.json" ] || { echo "no saved sign-in"; exit 1; }
# The Play screen, not a blocker: its footer holds the Play control, a gold
# area at the bottom right (dimmed while the account has no character, but
# still gold where the window's ground is blue).
sleep 1
import -window "$win" "$out/gtk_signin.png"
gold=$(convert "$out/gtk_signin.png" -crop 200x40+760+560 -resize 1x1 -format '%[fx:r-b]' info:)
awk -v g="$gold" 'BEGIN { exit !(g > 0.05) }' || { echo "no Play control ($gold)"; exit 1; }
echo "screenshot: $out/gtk_signin.png"
if grep -E 'CONSOLE ERROR' "$data/launcher.out"; then
  echo "the page logged console errors"; exit 1
fi
echo ok
