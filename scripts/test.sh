#!/usr/bin/env bash
# Runs every test suite in turn; keeps going after a failure and exits non-zero if any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
mkdir -p test-output

passed=0; failed=0; failed_names=()
suite() {
  local name=$1; shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then passed=$((passed + 1)); echo "=== $name: ok ($((SECONDS - start)) s)"
  else failed=$((failed + 1)); failed_names+=("$name"); echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

suite "native unit tests (ctest)" ctest --test-dir "$BUILD" --output-on-failure -j 2 -LE gui
suite "console unit tests (vitest)" bash -c 'cd console && npx vitest run'
suite "console pages in Chromium" bash -c 'cd console && npx vitest run -c vitest.e2e.config.ts'
suite "service" service/tests/run.sh
suite "supabase schema" supabase/tests/run.sh
suite "desktop host under Xvfb" tests/host/run.sh

echo
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || { echo "failed: ${failed_names[*]}"; exit 1; }
