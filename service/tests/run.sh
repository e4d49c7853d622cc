#!/usr/bin/env bash
# The service's suites: storage, rules engine, the real binary over HTTP (local,
# Supabase tokens, OpenAI-compatible upstreams) and a short fuzz run of the WAV,
# multipart and JSON readers. Set VOXLET_TEST_DATABASE_URL to run the storage
# cases against PostgreSQL too; FUZZ_SECONDS changes the fuzz run (default 20).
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
for t in store rules unit http; do
  bin=$build/voxlet_service_${t}_test
  if [ -x "$bin" ]; then run "$t" "$bin" --gtest_brief=1; else echo "--- $t: missing $bin"; failed=1; fi
done

# The word error rate scorer the speech bench reports with.
run "wer scorer" python3 "$root/bench/service/wer_test.py"

fuzz=$build/voxlet_service_fuzz
if [ -x "$fuzz" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  corpus=$work/corpus
  mkdir -p "$corpus" "$root/test-output"
  # Seeds: the first byte picks the reader (0 WAV, 1 transcribe form, 2 round-audio form, 3 JSON,
  # 4 a rules command, 5 the rules clean-up; the second byte of 4 and 5 repeats the text, and the
  # length of 5 picks the application kind: the symbols seed is cleaned for a terminal).
  sox -n -r 16000 -b 16 -c 1 "$work/seed.wav" trim 0 0.01 2>/dev/null
  { printf '\x00'; cat "$work/seed.wav"; } > "$corpus/wav"
  form() {
    printf -- '--fuzzboundary\r\nContent-Disposition: form-data; name="audio"; filename="recording"\r\nContent-Type: audio/wav\r\n\r\n'
    cat "$work/seed.wav"
    printf -- '\r\n--fuzzboundary\r\nContent-Disposition: form-data; name="language"\r\n\r\nen\r\n'
    printf -- '--fuzzboundary\r\nContent-Disposition: form-data; name="phrases"\r\n\r\nten of clubs\nfive\r\n'
    printf -- '--fuzzboundary\r\nContent-Disposition: form-data; name="phrasesInARow"\r\n\r\n2\r\n'
    printf -- '--fuzzboundary\r\nContent-Disposition: form-data; name="final"\r\n\r\nHi.\r\n'
    printf -- '--fuzzboundary\r\nContent-Disposition: form-data; name="totalMs"\r\n\r\n12\r\n--fuzzboundary--\r\n'
  }
  { printf '\x01'; form; } > "$corpus/transcribe"
  { printf '\x02'; form; } > "$corpus/round-audio"
  printf '\x03{"transcript":"um hello comma world","vocabulary":["World"],"replacements":[{"from":"a","to":"b"}],"speechMs":5}' > "$corpus/clean"
  printf '\x04\xffreplace a with b make it lowercase ПРИВЕТ ŁÓDŹ a a a' > "$corpus/rules-command"
  printf '\x05\x80um hello comma world new line number one milk number two eggs ' > "$corpus/rules-clean"
  printf '\x05\x80cd slash etc dash dash all a dash file dot txt dot dot slash period ' > "$corpus/rules-clean-symbols"
  run "fuzz (${FUZZ_SECONDS:-20} s)" "$fuzz" -max_total_time="${FUZZ_SECONDS:-20}" -max_len=8192 -timeout=10 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$root/test-output/service-fuzz-" "$corpus"
else
  echo "--- fuzz: skipped ($fuzz not built: needs clang's libFuzzer runtime)"
fi
exit $failed
