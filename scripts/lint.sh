#!/usr/bin/env bash
# Style and lint checks run by `make test`: one C++ format for the host and the service.
# Fails on the first group that finds something, after printing what it found.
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

exit $status
