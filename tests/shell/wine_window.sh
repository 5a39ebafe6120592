#!/usr/bin/env bash
# wine_window.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine
# with a display of its own (Xvfb, 1280x800 at 96 DPI) in PREFIX, created when
# missing. Wine cannot create windows without a display, and a prefix's server
# must not outlive the display it started with, so the prefix is the window
# tests' own and its server is stopped afterwards.
set -uo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
no_aslr=$(dirname "$0")/../../scripts/no-aslr
set_up=0
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  DISPLAY= "$no_aslr" /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  set_up=1
fi
# A crash must end the program: with a display, winedbg would otherwise show
# its crash dialog and wait for a click until the time limit. Without the
# dialog it prints the backtrace and the program ends.
if ! grep -q '^"ShowCrashDialog"=dword:00000000' "$prefix/user.reg" 2>/dev/null; then
  DISPLAY= "$no_aslr" /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
    /t REG_DWORD /d 0 /f >/dev/null 2>&1
  set_up=1
fi
# The set-up's server must be gone before the display's programs start.
[ "$set_up" = 0 ] || /usr/lib/wine/wineserver -w
# Everything under the display starts without address randomisation (see
# no-aslr).
xvfb-run -a -s "-screen 0 1280x800x24" "$no_aslr" "$@"
rc=$?
/usr/lib/wine/wineserver -k 2>/dev/null
exit $rc
