#!/bin/sh
# The console's audio engine in Chromium: WAV preparation of a 10 s take at 48 kHz, and VAD time per frame.
set -eu
cd "$(dirname "$0")/../console"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
npx vite build --config e2e/pages/audio/vite.config.ts --outDir "$out" --logLevel error
timeout 300 node e2e/pages/audio/bench.mjs "$out"
