#!/usr/bin/env bash
# Starts the service on 127.0.0.1 and the desktop host; stops the service when the host exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
"$root/scripts/install-desktop-entry.sh" || true
"$root/$BUILD/voxlet-service" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
"$root/$BUILD/voxlet" "$@"
