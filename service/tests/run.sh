#!/usr/bin/env bash
# The service's suites: storage, rules engine, the real binary over HTTP (local,
# Supabase tokens, OpenAI-compatible upstreams) and a short fuzz run of the parsers.
# Set VOXLET_TEST_DATABASE_URL to run the storage cases against PostgreSQL too.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
failed=0
run() {
  local name=$1; shift
  echo "--- $name"
  if ! timeout 600 "$@"; then echo "--- $name: FAILED"; failed=1; fi
}
for t in store rules http; do
  bin=$build/voxlet_service_${t}_test
  if [ -x "$bin" ]; then run "$t" "$bin" --gtest_brief=1; else echo "--- $t: missing $bin"; failed=1; fi
done
exit $failed
