#!/usr/bin/env bash
# webview2_browser.sh EXE OUTDIR, under Wine with a display (run through
# wine_window.sh) and no WebView2 runtime: hollowmarch.exe asks about the
# runtime (Cancel), then about the browser; Yes opens the page in the browser (a script
# of ours that records the address) and a box names the address; the log has
# the address without its token; a second start opens the page again and
# exits 0; the page's close button ends the launcher with 0. Then OK with the
# installer's address from the settings refused, and No to the browser. Each
# box is saved as a screenshot in OUTDIR.
set -euo pipefail
exe=$1
out=$2
wine=/usr/lib/wine/wine64
drive=$WINEPREFIX/drive_c
data=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  $wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1 || true
  rm -rf "$data"
}
trap cleanup EXIT
fail() {
  echo "$1"
  cat "$data/first.out" "$log" "$data/opened" 2>/dev/null || true
  exit 1
}

# Wine opens web links with the first program of this list.
printf '#!/bin/sh\necho "$1" >>%s/opened\n' "$data" >"$data/browser"
chmod +x "$data/browser"
$wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$data/browser" /f \
  >/dev/null
rm -rf "$drive"/users/*/AppData/Local/Hollowmarch
local_data=$(ls -d "$drive"/users/*/AppData/Local | grep -v /Public/ | head -1)
log=$local_data/Hollowmarch/launcher.log
mkdir -p "$local_data/Hollowmarch"
echo '{"settings": {"manifestUrl": "http://127.0.0.1:1/client/manifest.json"}}' \
  >"$local_data/Hollowmarch/config.json"

# The box now on screen: its window, once it shows the given text's start.
box() {
  local win=""
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name '^Hollowmarch$' 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || fail "no box for $1"
  sleep 0.5  # drawn
  import -window "$win" "$out/$1.png"
  echo "screenshot: $out/$1.png" >&2
  echo "$win"
}
# Presses key in box win and waits until it has gone.
answer() {
  xdotool windowfocus --sync "$1" key --clearmodifiers "$2"
  for _ in $(seq 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "box $1 stayed after $2"
}

$wine "$exe" >"$data/first.out" 2>&1 &
pid=$!
win=$(box webview2_runtime_box)
answer "$win" Escape # Cancel: no installer
win=$(box webview2_browser_question)
answer "$win" Return # Yes, the first button
win=$(box webview2_browser_address)
for _ in $(seq 100); do
  [ -s "$data/opened" ] && break
  sleep 0.1
done
url=$(head -1 "$data/opened" 2>/dev/null || true)
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{32})$ ]] || fail "opened ${url:-nothing}"
port=${BASH_REMATCH[1]}
token=${BASH_REMATCH[2]}
grep -qF "continuing in the browser at http://127.0.0.1:$port/ (" "$log" || fail "address not logged"
grep -qF "$token" "$log" && fail "the token is in the log"

timeout 60 $wine "$exe" >"$data/second.out" 2>&1 || fail "second start failed"
echo "second start exited 0"
for _ in $(seq 100); do
  [ "$(wc -l <"$data/opened")" -ge 2 ] && break
  sleep 0.1
done
[ "$(sed -n 2p "$data/opened")" = "$url" ] || fail "the second start did not open the page again"
kill -0 "$pid" || fail "first launcher ended"

answer "$win" Return # OK
curl -sf -X POST -H "X-Hollowmarch-Token: $token" -H 'Content-Type: application/json' -d '[]' \
  "http://127.0.0.1:$port/runtime/quit" >/dev/null || fail "quit refused"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the page's close did not end the launcher"
wait "$pid" || fail "launcher ended with $?"
pid=""

# OK with the installer's address set to one that is refused: the failure in
# a box; then no browser either: the answer's sentence in a box, and status 1.
echo '{"settings": {"manifestUrl": "http://127.0.0.1:1/client/manifest.json",
  "webview2InstallerUrl": "http://127.0.0.1:1/MicrosoftEdgeWebview2Setup.exe"}}' \
  >"$local_data/Hollowmarch/config.json"
$wine "$exe" >"$data/first.out" 2>&1 &
pid=$!
answer "$(box webview2_runtime_box)" Return
answer "$(box webview2_install_failed)" Return
grep -qF 'installing the runtime: the runtime'"'"'s installer: "http://127.0.0.1:1/MicrosoftEdgeWebview2Setup.exe" is not an https address' \
  "$log" || fail "the installer's address from the settings was not refused"
answer "$(box webview2_browser_question)" n
win=$(box webview2_browser_declined)
answer "$win" Return
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 1 ] || fail "declined: status $status, want 1"
echo ok
