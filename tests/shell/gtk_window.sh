#!/usr/bin/env bash
# Under Xvfb and a private session bus: opens the launcher's window, checks
# that it is frameless at the computed size, saves a screenshot into the build
# folder, checks the window's icon and that the page logged no console
# error, then checks that a
# second start shows the first window and exits 0, without a session bus,
# and that a launcher of another data folder opens its own window.
set -euo pipefail
exe=$1
out=$2
data=$(mktemp -d)
export LOCALAPPDATA=$data XDG_CONFIG_HOME=$data
export HM_WEBKIT_CONSOLE=1  # the page's console messages on standard output
# The start-up refresh reads a manifest on loopback (nothing listens on port 1),
# never the product's own domain.
mkdir -p "$data/Hollowmarch"
echo '{"settings": {"manifestUrl": "http://127.0.0.1:1/client/manifest.json"}}' \
  >"$data/Hollowmarch/config.json"
"$exe" >"$data/first.out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$data"' EXIT

win=""
for _ in $(seq 100); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Hollowmarch\":" {print $1; exit}')
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window titled Hollowmarch"; cat "$data/first.out"; exit 1; }

# Screen 1280x800 at scale 1: the default 1000x640 fits.
info=$(xwininfo -id "$win")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$width" = 1000 ] && [ "$height" = 640 ] || { echo "size ${width}x${height}, want 1000x640"; exit 1; }
# A frameless window asks the window manager for no decorations: Motif hints
# with the decorations flag (2) set and no decorations.
hints=$(xprop -id "$win" _MOTIF_WM_HINTS | sed 's/.*= //')
IFS=', ' read -r flags _ decorations _ <<<"$hints"
(( (flags & 2) != 0 && decorations == 0 )) || { echo "decorated window: $hints"; exit 1; }
grep -q 'window: 1000x640 (min 900x580) logical' "$data/Hollowmarch/launcher.log" ||
  { echo "sizes not logged"; cat "$data/Hollowmarch/launcher.log"; exit 1; }

# Wait for the page to paint (a bare window is one flat colour), at most 30 s.
for _ in $(seq 60); do
  import -window "$win" "$out/gtk_window.png"
  (( $(convert "$out/gtk_window.png" -format %k info:) > 64 )) && break
  sleep 0.5
done
echo "screenshot: $out/gtk_window.png"
sleep 1  # let the start-up calls settle
# WebKit writes "URL:LINE:COLUMN: CONSOLE ERROR message".
if grep -E 'CONSOLE ERROR' "$data/first.out"; then
  echo "the page logged console errors"; exit 1
fi

# The window's icon, in the sizes a task switcher picks from (xprop lists
# each one of _NET_WM_ICON as "Icon (W x H):").
icons=$(xprop -id "$win" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
for size in 24 32 48 64 128; do
  grep -q "Icon ($size x $size)" <<<"$icons" || { echo "no ${size}px icon: ${icons:-none}"; exit 1; }
done

# Second start, without the session bus (one window per data folder holds
# without one): hands over and ends with 0; the first shows its window again.
xdotool windowunmap --sync "$win"
xwininfo -id "$win" | grep -q IsUnMapped || { echo "could not hide the window"; exit 1; }
sleep 1  # let the launcher see that its window was hidden
timeout 20 env -u DBUS_SESSION_BUS_ADDRESS "$exe" >"$data/second.out" 2>&1 ||
  { echo "second start failed"; cat "$data/second.out"; exit 1; }
echo "second start exited 0"
kill -0 $pid || { echo "first launcher ended"; exit 1; }
for _ in $(seq 200); do
  xwininfo -id "$win" | grep -q IsViewable && break
  sleep 0.1
done
xwininfo -id "$win" | grep -q IsViewable || { echo "first window not shown again"; xwininfo -id "$win" | grep "Map State"; cat "$data/first.out" "$data/second.out"; exit 1; }
[ "$(pgrep -c -P $$ -x "$(basename "$exe")" || true)" -eq 1 ] || { echo "launcher count is not 1"; exit 1; }
grep -q 'gtk: started again with \[\]' "$data/Hollowmarch/launcher.log" ||
  { echo "hand-over not logged"; cat "$data/Hollowmarch/launcher.log"; exit 1; }

# A launcher of another data folder is no second start: it opens its own
# window (on the same session bus).
other=$(mktemp -d)
mkdir -p "$other/Hollowmarch"
cp "$data/Hollowmarch/config.json" "$other/Hollowmarch/"
LOCALAPPDATA=$other XDG_CONFIG_HOME=$other "$exe" >"$other/out" 2>&1 &
pid2=$!
trap 'kill $pid $pid2 2>/dev/null || true; rm -rf "$data" "$other"' EXIT
windows=0
for _ in $(seq 100); do
  windows=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Hollowmarch\":"' | wc -l)
  [ "$windows" -ge 2 ] && break
  sleep 0.1
done
[ "$windows" -ge 2 ] || { echo "the other data folder got no window of its own"; cat "$other/out"; exit 1; }
echo ok
