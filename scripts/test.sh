#!/usr/bin/env bash
# Runs every test suite in turn; keeps going after a failure and exits non-zero if any failed.
#
# Each suite's output goes to the terminal and to test-output/logs/<suite>.log. When a suite
# fails, the summary at the very end names the failing cases and shows the tail of that suite's
# log, so the last lines of a red CI run say why.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
logs=test-output/logs
mkdir -p "$logs"

# Lines that name a failing case in the output of the runners used here: GoogleTest/ctest,
# Vitest, the host and service case runners, and the schema script.
failure_lines='(\[  FAILED  \]|^ *(FAIL|×|✗) |FAILED|^not ok|: FAILED|Failed Tests|failed: )'
tail_lines=${VOXLET_TEST_LOG_TAIL:-60}

passed=0; failed=0; failed_names=(); failed_logs=()
suite() {
  local name=$1; shift
  local log
  log="$logs/$(echo "$name" | tr -c 'a-zA-Z0-9\n' '-' | tr -s '-').log"
  echo "=== $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" -eq 0 ]; then passed=$((passed + 1)); echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1)); failed_names+=("$name"); failed_logs+=("$log")
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

suite "style and lint" env BUILD="$BUILD" scripts/lint.sh
suite "native unit tests (ctest)" ctest --test-dir "$BUILD" --output-on-failure -j 2 -LE gui
suite "console unit tests (vitest)" bash -c 'cd console && npx vitest run'
# File names of stored audio are UTC whatever the local zone: the same tests in zones far apart.
suite "history tools in other time zones" bash -c 'cd console && for tz in Pacific/Kiritimati America/Los_Angeles Asia/Kolkata; do TZ=$tz npx vitest run test/engine/history-tools.test.ts || exit 1; done'
suite "console pages in Chromium" bash -c 'cd console && npx vitest run -c vitest.e2e.config.ts'
suite "service" service/tests/run.sh
suite "supabase schema" supabase/tests/run.sh
suite "desktop host under Xvfb" tests/host/run.sh
# Builds the Debian package and checks it with lintian and its file list; installing it is
# tests/package/install.sh, run by CI only.
suite "Debian package" env BUILD="$BUILD" tests/package/check.sh

echo
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && exit 0
for i in "${!failed_names[@]}"; do
  echo
  echo "##### FAILED: ${failed_names[$i]} (full log: ${failed_logs[$i]})"
  echo "##### failing cases:"
  grep -aE "$failure_lines" "${failed_logs[$i]}" | grep -av ' ok ' | head -40 | sed 's/^/  /'
  echo "##### last $tail_lines lines:"
  tail -n "$tail_lines" "${failed_logs[$i]}" | sed 's/^/  /'
done
echo
echo "failed: ${failed_names[*]}"
exit 1
