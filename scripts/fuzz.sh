#!/usr/bin/env bash
# Builds the fuzz targets with clang-16 and libFuzzer (the linux-fuzz preset)
# and runs each for a bounded time, growing its corpus in build/linux-fuzz/corpus
# from the seeds in fuzz/corpus. Prints executions and coverage per target;
# crashing inputs are kept in build/linux-fuzz/crashes and make the exit status 1.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 s each, every target)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
build="$root/build/linux-fuzz"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -nE 's/^hm_fuzz\(([a-z0-9_]+) .*/\1/p' fuzz/CMakeLists.txt)
fi

cmake --preset linux-fuzz >/dev/null || exit 1
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build" -j "${JOBS:-2}" "${build_targets[@]}" || exit 1

mkdir -p "$build/crashes"
status=0
printf '%-16s %12s %10s %8s %8s %8s\n' target executions exec/s edges features crashes
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$work"
  # The scratch files of the PE and registry targets go to the build folder.
  TMPDIR="$build" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$t-" \
    "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$build/crashes" -name "$t-*" | wc -l)
  printf '%-16s %12s %10s %8s %8s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
  if [ "$rc" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    status=1
    echo "  $t failed (exit $rc); see $log" >&2
  fi
done
exit $status
