#!/usr/bin/env bash
# Style and lint checks run by `make test`: one C++ format for the host and the service, clang-tidy's
# bug checks on both, and the console's ESLint (layering rules, no DOM in engine/) and type check.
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

# clang-tidy with the root .clang-tidy over the product sources of the host and the service (not
# their tests), two files at a time, against the compile commands of the build. It must be a
# clang that parses GCC 12's <expected> (clang 14 does not: it lacks conditionally trivial special
# members), hence clang-tidy-19. GCC-only warning flags (the fuzz target has one) are not its concern.
echo "--- clang-tidy"
tidy=$(command -v clang-tidy-19 || true)
build=${BUILD:-build}
if [ -z "$tidy" ]; then
  echo "--- clang-tidy: FAILED (clang-tidy-19 is not installed: run scripts/install-deps.sh)"
  status=1
elif [ ! -f "$build/compile_commands.json" ]; then
  echo "--- clang-tidy: FAILED ($build/compile_commands.json is missing: run make first)"
  status=1
else
  mapfile -t sources < <(git ls-files 'host/*.cpp' 'service/src/*.cpp' | grep -v -e '_test\.cpp$' -e '^host/testing/')
  if ! printf '%s\0' "${sources[@]}" | xargs -0 -n 4 -P 2 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null; then
    echo "--- clang-tidy: FAILED (see the findings above; the checks are listed in .clang-tidy)"
    status=1
  fi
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
