#!/usr/bin/env bash
# Cross-builds the static libraries the Windows build needs and Debian has no
# mingw package for (liblzma and libarchive, from Debian's own source packages),
# once, into a cache folder that survives between builds. Prints the prefix
# (with include/ and lib/) on standard output; everything else goes to stderr.
#
# The cache key is this script's content plus the cross compiler's version, so a
# change to either builds a fresh prefix. HM_DEPS_CACHE overrides the cache root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cc=x86_64-w64-mingw32-gcc-posix
key=$( (cat "$0"; $cc -dumpfullversion) | sha256sum | cut -c1-12)
cache=${HM_DEPS_CACHE:-$HOME/.cache/hollowmarch/mingw-deps}
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "deps-windows: $*" >&2; }

# apt-get source needs a deb-src line for the archive the binaries come from.
ensure_deb_src() {
  if apt-cache showsrc libarchive 2>/dev/null | grep -q '^Package:'; then return; fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$list" ]; then
    log "adding deb-src entries mirroring $list"
    sed 's/^Types: deb$/Types: deb-src/' "$list" | $sudo tee /etc/apt/sources.list.d/hollowmarch-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/hollowmarch-src.list >/dev/null
  fi
  $sudo apt-get update -qq >&2
}

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"
jobs=${HM_DEPS_JOBS:-2}

ensure_deb_src
cd "$work"
log "fetching sources"
apt-get source -qq xz-utils libarchive >&2 2>/dev/null || apt-get source xz-utils libarchive >&2
xz_src=$(find "$work" -maxdepth 1 -type d -name 'xz-utils-*' | head -1)
la_src=$(find "$work" -maxdepth 1 -type d -name 'libarchive-*' | head -1)

log "building liblzma"
mkdir -p "$work/xz-build"
(cd "$work/xz-build" &&
  "$xz_src/configure" --host=x86_64-w64-mingw32 CC=$cc --prefix="$stage" \
    --enable-static --disable-shared --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    >&2 &&
  make -j"$jobs" -C src/liblzma >&2 && make -C src/liblzma install >&2)

# libarchive's configure checks run test programs; CMake needs an emulator to
# run them while cross-compiling (it crashes without one), so they run in Wine
# with a prefix of their own.
log "building libarchive"
export WINEPREFIX=$work/wineprefix
cmake -S "$la_src" -B "$work/la-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER_LAUNCHER= \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run" \
  -DCMAKE_FIND_ROOT_PATH="$stage;/usr/x86_64-w64-mingw32" \
  -DLIBLZMA_INCLUDE_DIR="$stage/include" -DLIBLZMA_LIBRARY="$stage/lib/liblzma.a" \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DPOSIX_REGEX_LIB=NONE -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
  -DENABLE_CNG=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
  -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
  -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF \
  -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF -DENABLE_INSTALL=OFF >&2
cmake --build "$work/la-build" --target archive_static -j"$jobs" >&2
cp "$la_src/libarchive/archive.h" "$la_src/libarchive/archive_entry.h" "$stage/include/"
cp "$work/la-build/libarchive/libarchive_static.a" "$stage/lib/libarchive.a"
/usr/lib/wine/wineserver -k 2>/dev/null || true

rm -rf "$prefix"
mv "$stage" "$prefix"
touch "$prefix/.complete"
log "done: $prefix"
echo "$prefix"
