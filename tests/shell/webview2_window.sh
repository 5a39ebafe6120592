#!/usr/bin/env bash
# webview2_window.sh EXE DOUBLE OUTDIR, under Wine with a display (run through
# wine_window.sh): with the runtime double registered per user,
# hollowmarch.exe opens its frameless window at the sizes fitToPrimaryScreen
# gives for the 1280x800 screen at 96 DPI and logs them; a screenshot goes to
# OUTDIR; a second start hands its arguments to the first and exits 0; Alt+F4
# closes the window through the app and the launcher ends with 0.
set -euo pipefail
exe=$1
double=$2
out=$3
wine=/usr/lib/wine/wine64
drive=$WINEPREFIX/drive_c
runtime=$drive/hm-runtime/120.0.2210.144
key='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
data=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  $wine reg delete "$key" /f >/dev/null 2>&1 || true
  rm -rf "$data" "$drive/hm-runtime"
}
trap cleanup EXIT
fail() {
  echo "$1"
  cat "$data/first.out" "$log" "$HM_WEBVIEW2_DOUBLE_LOG" 2>/dev/null || true
  exit 1
}

mkdir -p "$runtime/EBWebView/x64"
cp "$double" "$runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
$wine reg add "$key" /v EBWebView /t REG_SZ /d 'C:\hm-runtime\120.0.2210.144' /f >/dev/null
export HM_WEBVIEW2_DOUBLE_LOG=$data/double.log
rm -rf "$drive"/users/*/AppData/Local/Hollowmarch
# The start-up refresh reads a manifest on loopback (nothing listens on port 1),
# never the product's own domain.
local_data=$(ls -d "$drive"/users/*/AppData/Local | grep -v /Public/ | head -1)
mkdir -p "$local_data/Hollowmarch"
echo '{"settings": {"manifestUrl": "http://127.0.0.1:1/client/manifest.json"}}' \
  >"$local_data/Hollowmarch/config.json"

$wine "$exe" >"$data/first.out" 2>&1 &
pid=$!
win=""
for _ in $(seq 300); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Hollowmarch\":" {print $1; exit}')
  [ -n "$win" ] && break
  sleep 0.1
done
log=$(ls "$drive"/users/*/AppData/Local/Hollowmarch/launcher.log 2>/dev/null | head -1)
[ -n "$win" ] || fail "no window titled Hollowmarch"
# Wine creates the X window before the launcher sizes and shows it.
for _ in $(seq 100); do
  xwininfo -id "$win" | grep -q IsViewable && break
  sleep 0.1
done

info=$(xwininfo -id "$win")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$width" = 1000 ] && [ "$height" = 640 ] || fail "size ${width}x${height}, want 1000x640"
# Frameless: Wine asks the window manager for no decorations.
hints=$(xprop -id "$win" _MOTIF_WM_HINTS | sed 's/.*= //')
IFS=', ' read -r flags _ decorations _ <<<"$hints"
(( (flags & 2) != 0 && decorations == 0 )) || fail "decorated window: $hints"
grep -q 'window: 1000x640 (min 900x580) logical' "$log" || fail "sizes not logged"
for _ in $(seq 100); do
  grep -q '^navigate ' "$HM_WEBVIEW2_DOUBLE_LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q '^resource https://launcher.hollowmarch.invalid/index.html status=200' \
  "$HM_WEBVIEW2_DOUBLE_LOG" || fail "page not served"
grep -q 'userdata=C:\\users\\.*\\AppData\\Local\\Hollowmarch\\webview2 ' \
  "$HM_WEBVIEW2_DOUBLE_LOG" || fail "user-data folder not in the data folder"

sleep 1
import -window "$win" "$out/webview2_window.png"
echo "screenshot: $out/webview2_window.png"

timeout 60 $wine "$exe" --second-start >"$data/second.out" 2>&1 || fail "second start failed"
echo "second start exited 0"
for _ in $(seq 100); do
  grep -q 'started again with \["--second-start"\]' "$log" && break
  sleep 0.1
done
grep -q 'started again with \["--second-start"\]' "$log" || fail "no hand-over"
kill -0 "$pid" || fail "first launcher ended"

xdotool windowfocus --sync "$win" key --clearmodifiers alt+F4
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Alt+F4 did not close the launcher"
wait "$pid" || fail "launcher ended with $?"
pid=""
grep -qx 'close' "$HM_WEBVIEW2_DOUBLE_LOG" || fail "web view not closed"
echo ok
