#!/bin/sh
# Release → insert_text inside the console page, split into its parts, for
# 2 s and 10 s takes, against a service on 127.0.0.1 that answers at once.
set -eu
cd "$(dirname "$0")/../console"
exec timeout 300 node e2e/bench/round-bench.mjs
