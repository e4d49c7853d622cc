#!/usr/bin/env bash
# Prints the performance figures. Each part prints its own table.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for b in bench/*.sh; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b" .sh)"
  "$b" || echo "(bench $b failed)"
done
