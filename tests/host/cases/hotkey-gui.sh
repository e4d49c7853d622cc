#!/usr/bin/env bash
# The push-to-talk chord's GoogleTests against the real X server of this run (no build/voxlet:
# the test process holds the chord itself). Two layouts, so a test can lock the second group.
set -euo pipefail
setxkbmap -layout us,ru
trap 'setxkbmap -layout us' EXIT
timeout --kill-after=10 120 "$BUILD/voxlet_hotkey_gui_test" --gtest_color=no "$@"
