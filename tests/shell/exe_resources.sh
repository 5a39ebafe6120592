#!/usr/bin/env bash
# exe_resources.sh EXE CLI VERSION: hollowmarch.exe is a window program with
# its manifest and a version resource that the command-line tool (a console
# program, run under Wine) reads back as VERSION.0.
set -euo pipefail
exe=$1
cli=$2
version=$3
objdump=x86_64-w64-mingw32-objdump
headers=$($objdump -p "$exe")
grep -Eq 'Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' <<<"$headers" ||
  { echo "hollowmarch.exe is not a GUI program"; exit 1; }
headers=$($objdump -p "$cli")
grep -Eq 'Subsystem[[:space:]]+00000003[[:space:]]+\(Windows CUI\)' <<<"$headers" ||
  { echo "hollowmarch-cli.exe is not a console program"; exit 1; }
manifest=$(strings -n 8 "$exe")
for want in 'level="asInvoker"' 'PerMonitorV2' '<longPathAware' 'Microsoft.Windows.Common-Controls' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -qF "$want" <<<"$manifest" || { echo "manifest lacks $want"; exit 1; }
done
got=$("$(dirname "$0")/../../scripts/wine-run" "$cli" exe-version "$exe" | tr -d '\r')
[ "$got" = "$version.0" ] || { echo "exe-version printed '$got', want '$version.0'"; exit 1; }
echo "ok: GUI subsystem, manifest, version $got"
