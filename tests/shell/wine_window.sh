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
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  DISPLAY= /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
xvfb-run -a -s "-screen 0 1280x800x24" "$@"
rc=$?
/usr/lib/wine/wineserver -k 2>/dev/null
exit $rc
