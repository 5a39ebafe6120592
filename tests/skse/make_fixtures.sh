#!/usr/bin/env bash
# Makes the 7z archives the SKSE tests read, with 7zz, and extracts each with
# 7zz into ref/<archive> as the reference the tests compare against.
#   make_fixtures.sh OUT
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/tree" "$out/ref"
cd "$out/tree"

# Deterministic contents: an incompressible DLL, a loader with x86-like code
# patterns, scripts, the source folder, a non-ASCII name, an empty file.
python3 - <<'PY'
import os, random
rnd = random.Random(7)
def put(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def noise(n):
    return bytes(rnd.getrandbits(8) for _ in range(n))
code = b"".join(b"\xe8" + rnd.getrandbits(32).to_bytes(4, "little") + b"\x48\x89\xc3\xc3" for _ in range(20000))
for top, dll in (("skse64_2_02_06", "skse64_1_6_1170.dll"), ("skse64_2_00_20", "skse64_1_5_97.dll")):
    put(f"{top}/{dll}", noise(150000))
    put(f"{top}/skse64_loader.exe", code)
    put(f"{top}/skse64_steam_loader.dll", code[:40000] + noise(5000))
    put(f"{top}/Data/Scripts/Actor.pex", b"pex " * 5000)
    put(f"{top}/Data/Scripts/Source/Actor.psc", b"Scriptname Actor extends ObjectReference\n" * 300)
    put(f"{top}/src/skse64/main.cpp", b"int main() {}\n")
    put(f"{top}/src/common/IErrors.h", b"#pragma once\n")
    put(f"{top}/readme \u00fc\u00df.txt", "Gr\u00fc\u00dfe\n".encode())
    put(f"{top}/empty.txt", b"")
    os.makedirs(f"{top}/Data/SKSE/Plugins", exist_ok=True)
PY

good=skse64_2_02_06
a() { 7zz a -bso0 -bsp0 "$@"; }
a -m0=lzma2 -ms=on -mhc=on "$out/lzma2-solid.7z" "$good"
a -m0=lzma2 -ms=off -mhc=off "$out/lzma2-nonsolid-plainhdr.7z" "$good"
a -mf=BCJ2 -m0=lzma -ms=on -mhc=on "$out/bcj2-solid.7z" "$good"
a -mf=BCJ -m0=lzma -ms=off -mhc=off "$out/bcj-nonsolid-plainhdr.7z" "$good"
a -m0=lzma2 "$out/other-build.7z" skse64_2_00_20
# Other formats under the 7z name: only 7z is read.
a -tzip "$out/zip-named.7z" "$good"
a -ttar "$out/tar-named.7z" "$good"

# Hostile names: a climb out of the top folder, an absolute path, a symbolic
# link, a drive-qualified name; plus one ordinary file and the DLL.
mkdir -p hostile/top/C: escape
echo "inside" > hostile/top/ok.txt
cp "$good/skse64_1_6_1170.dll" hostile/top/
# Files no SKSE64 release holds: a DLL the game would load in place of a
# system one, another program, a script.
echo "hijack" > hostile/top/dinput8.dll
echo "program" > hostile/top/other.exe
echo "script" > hostile/top/run.bat
echo "climbed" > escape/climb.txt
echo "absolute" > escape/abs.txt
echo "drive" > hostile/top/C:/drive.txt
ln -s ../../escape/climb.txt hostile/top/link.txt
(cd hostile && a -snl "$out/hostile.7z" top/ok.txt top/skse64_1_6_1170.dll top/link.txt top/C: \
  top/dinput8.dll top/other.exe top/run.bat)
(cd hostile && a -spf "$out/hostile.7z" top/../../escape/climb.txt)
a -spf "$out/hostile.7z" "$out/tree/escape/abs.txt"

# A bomb: the DLL beside 80 MiB of zeros that pack to a few kilobytes.
mkdir -p bomb/top/Data
cp "$good/skse64_1_6_1170.dll" bomb/top/
head -c $((80 << 20)) /dev/zero > bomb/top/Data/zeros.bin
(cd bomb && a -m0=lzma2 "$out/bomb.7z" top)
rm -rf bomb

cd "$out"
for f in lzma2-solid lzma2-nonsolid-plainhdr bcj2-solid bcj-nonsolid-plainhdr other-build; do
  7zz x -bso0 -bsp0 -o"ref/$f" "$f.7z"
done
touch "$out/.stamp"
