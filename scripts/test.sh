#!/usr/bin/env bash
# Sets up, builds both presets and runs every test suite: the native tests, the
# Windows tests under Wine, and the page's tests. Ends with CTest's summary and a
# line "N passed, N failed" over all suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" || exit 1

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths are hashed relative to the checkout, so another clone of the same tree
# (a CI run in a fresh folder) reuses what an earlier build compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=$(nproc)
passed=0
failed=0
status=0

# run_ctest PRESET [LIMIT]: runs CTest (within LIMIT seconds when given) and
# adds its counts to the totals; a run cut off by its limit counts as a failure.
run_ctest() {
  local preset=$1 limit=${2:-0} log="$root/build/ctest-$1.log"
  if [ "$limit" -gt 0 ]; then
    timeout --kill-after=30 "$limit" ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  else
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  fi
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  else
    echo "test $preset ended without a summary (exit $rc)"
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
}

for preset in linux windows; do
  echo "== build $preset"
  targets=(--target all)
  [ "$preset" = linux ] && targets+=(bench)
  if [ "$preset" = windows ] && ! "$root/scripts/prepare-windows.sh"; then
    echo "build $preset failed: scripts/prepare-windows.sh"
    failed=$((failed + 1))
    status=1
    continue
  fi
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"; then
    echo "build $preset failed"
    failed=$((failed + 1))
    status=1
    continue
  fi
  echo "== test $preset"
  if [ "$preset" = windows ]; then
    # One Wine prefix and session for all Windows tests, set up before they
    # run in parallel.
    export WINEPREFIX="$root/build/windows/wineprefix"
    "$root/scripts/wine-session" start
  fi
  run_ctest "$preset"
  [ "$preset" = windows ] && "$root/scripts/wine-session" stop
done

# The unit suites once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; their own limit keeps a slow machine in time.
echo "== build linux-asan"
if cmake --preset linux-asan >/dev/null && cmake --build --preset linux-asan -j "$jobs"; then
  echo "== test linux-asan"
  run_ctest linux-asan 1800
else
  echo "build linux-asan failed"
  failed=$((failed + 1))
  status=1
fi

echo "$passed passed, $failed failed"
exit $status
