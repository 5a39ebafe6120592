#!/usr/bin/env bash
# Creates a Wine prefix whose registry holds the values the game tests read
# back, written by Wine's own reg.exe. Reused while this script is unchanged.
set -e
prefix=$1
stamp=$prefix/.hm-registry-$(sha256sum "$0" | cut -c1-16)
[ -f "$stamp" ] && exit 0
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY
no_aslr=$(cd "$(dirname "$0")/../../scripts" && pwd)/no-aslr
wine() { "$no_aslr" /usr/lib/wine/wine64 "$@"; }
wine wineboot --init >/dev/null 2>&1 || true
add() { wine reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null; }
add 'HKLM\SOFTWARE\WOW6432Node\Bethesda Softworks\Skyrim Special Edition' 'Installed Path' \
  'C:\Games\Skyrim Special Edition\'
add 'HKCU\Software\Valve\Steam' 'SteamPath' 'c:/program files (x86)/steam'
add 'HKCU\Software\Valve\Steam' 'Quoted' 'say "hi" \\server\share'
add 'HKCU\Software\Valve\Steam' 'Unicode' 'Skyrim Ünïcode ✓ 𝄞'
wine reg add 'HKCU\Software\Valve\Steam' /v 'Number' /t REG_DWORD /d 7 /f >/dev/null
add 'HKLM\SOFTWARE\WOW6432Node\Valve\Steam' 'InstallPath' 'C:\Program Files (x86)\Steam'
/usr/lib/wine/wineserver -w
touch "$stamp"
