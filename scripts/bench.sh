#!/usr/bin/env bash
# Builds and runs the benchmarks at full size; each prints its ratio against a
# reference measured in the same run. They take several minutes and want a
# quiet machine. HM_BENCH_SMALL=1 runs each at a tiny size instead (a check
# that they work). Usage: scripts/bench.sh [NAME...] (e.g. first_install).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root"
[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target bench -j2
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(first_install bad_link download clientsync_check sha256 manifest_parse
  config_save pow)
for name in "${names[@]}"; do
  echo "== bench_$name"
  "build/linux/bench/bench_$name"
done
