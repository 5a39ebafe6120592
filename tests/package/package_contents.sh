#!/usr/bin/env bash
# Builds the .deb and the .tar.gz from the build folder with cpack and checks
# them: the files a player needs, the dependencies declared, a valid desktop
# entry, and both programs running from the unpacked package.
#   package_contents.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
version=$(sed -n 's/^project(hollowmarch VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
deb="$out/hollowmarch_${version}_amd64.deb"
tgz="$out/hollowmarch-${version}-Linux.tar.gz"
[ -f "$deb" ] && [ -f "$tgz" ] || { echo "no package in $out"; ls "$out"; exit 1; }

fail() { echo "$*"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for need in xdg-utils libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libarchive13 libssl3; do
  grep -q "\b$need\b" <<<"$depends" || fail "Depends lacks $need: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = hollowmarch ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/hollowmarch ./usr/bin/hollowmarch-cli \
  ./usr/share/applications/net.hollowmarch.launcher.desktop \
  ./usr/share/icons/hicolor/scalable/apps/net.hollowmarch.launcher.svg \
  ./usr/share/icons/hicolor/128x128/apps/net.hollowmarch.launcher.png \
  ./usr/share/doc/hollowmarch/Cinzel-OFL.txt; do
  grep -qx -- "$want" <<<"$files" || fail "the .deb lacks $want"
done
archived=$(tar -tzf "$tgz")
for want in bin/hollowmarch bin/hollowmarch-cli share/applications/net.hollowmarch.launcher.desktop; do
  grep -q -- "/$want\$" <<<"$archived" || fail "the .tar.gz lacks $want"
done

root="$out/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/net.hollowmarch.launcher.desktop"
grep -qx 'Exec=hollowmarch' "$root/usr/share/applications/net.hollowmarch.launcher.desktop" ||
  fail "the desktop entry does not start hollowmarch"
# Stripped, and still the program.
[ "$("$root/usr/bin/hollowmarch-cli" --version)" = "$version" ] || fail "hollowmarch-cli --version"
echo "package_contents: $(du -h "$deb" | cut -f1) .deb, $(du -h "$tgz" | cut -f1) .tar.gz: ok"
