#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: packages
# already present are skipped, and the package lists are refreshed at most once.
# Debian packages are listed in scripts/packages.d/*.txt (one per line, # comments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

wanted=$(cat "$root"/scripts/packages.d/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of the page's tests, pinned by e2e/package-lock.json.
if [ -f "$root/e2e/package.json" ] && [ ! -d "$root/e2e/node_modules" ]; then
  echo "setup: npm ci in e2e/"
  (cd "$root/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
