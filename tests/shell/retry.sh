#!/usr/bin/env bash
# retry.sh N COMMAND...: runs COMMAND up to N times until it passes. For the
# window test only, whose timing under a loaded machine's Xvfb is not ours;
# every failed attempt is printed, so a flaky pass stays visible.
n=$1
shift
for attempt in $(seq "$n"); do
  "$@" && exit 0
  echo "attempt $attempt of $n failed" >&2
done
exit 1
