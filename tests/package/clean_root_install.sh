#!/usr/bin/env bash
# Proves the .deb installs on a Debian that has nothing else: debootstraps a
# minimal bookworm root into a folder, installs the package there with apt
# (which fetches the declared dependencies from Debian's archive), and runs
# hollowmarch-cli inside it. Prints how long each step took and how large the
# root became. Needs root (debootstrap, chroot) and Debian's archive; takes a
# few minutes, so the test command leaves it out.
#   clean_root_install.sh hollowmarch_<version>_amd64.deb [ROOT_DIR]
# ROOT_DIR (default: a new folder under /tmp) is removed afterwards unless
# KEEP_ROOT=1. DEBIAN_MIRROR overrides http://deb.debian.org/debian.
set -euo pipefail
deb=$(realpath "$1")
root=${2:-$(mktemp -d /tmp/hm-clean-root.XXXXXX)}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$root/proc" 2>/dev/null || true
  [ "${KEEP_ROOT:-0}" = 1 ] || rm -rf "$root"
}
trap cleanup EXIT

step() { # NAME COMMAND...: runs it, logs it, prints its time
  local name=$1 t0 ms
  shift
  t0=$(date +%s%N)
  "$@" >>"$root.log" 2>&1 || { echo "$name failed:"; tail -30 "$root.log"; exit 1; }
  ms=$((($(date +%s%N) - t0) / 1000000))
  printf '%-32s %4d.%01d s\n' "$name" $((ms / 1000)) $((ms % 1000 / 100))
}

: >"$root.log"
step "debootstrap (minbase bookworm)" debootstrap --variant=minbase bookworm "$root" "$mirror"
printf '%-32s %6s\n' "clean root" "$(du -sh "$root" | cut -f1)"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mounted=1
cp "$deb" "$root/tmp/"
step "apt-get update" chroot "$root" apt-get update
step "apt install ./$(basename "$deb")" chroot "$root" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")"
printf '%-32s %6s\n' "root with the launcher" "$(du -sh --exclude=proc "$root" | cut -f1)"
printf '%-32s %6s\n' "packages installed" "$(chroot "$root" dpkg-query -f '.\n' -W | wc -l)"
version=$(chroot "$root" hollowmarch-cli --version)
echo "hollowmarch-cli --version in the clean root: $version"
[ "$version" = "$(dpkg-deb -f "$deb" Version)" ]
# The launcher finds no game there and says where it looked.
chroot "$root" env HOME=/root hollowmarch-cli detect || true
chroot "$root" test -x /usr/bin/hollowmarch
chroot "$root" ldd /usr/bin/hollowmarch | grep -q "not found" && { echo "unresolved libraries"; exit 1; }
echo "clean root install: ok"
