#!/usr/bin/env bash
# Style and lint checks run by `make test`: one C++ format for the host and the service, and the
# console's ESLint (layering rules, no DOM in engine/) and type check.
# Runs every group and fails when any of them found something, after printing what it found.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0

echo "--- clang-format"
mapfile -t cpp < <(git ls-files '*.cpp' '*.h' '*.cc')
if ! clang-format --dry-run --Werror "${cpp[@]}"; then
  echo "--- clang-format: FAILED (run: clang-format -i \$(git ls-files '*.cpp' '*.h'))"
  status=1
fi

echo "--- console: eslint"
if ! (cd console && npx eslint --max-warnings 0 .); then
  echo "--- console: eslint FAILED"
  status=1
fi

echo "--- console: tsc --noEmit"
if ! (cd console && npx tsc --noEmit -p .); then
  echo "--- console: tsc FAILED"
  status=1
fi

exit $status
