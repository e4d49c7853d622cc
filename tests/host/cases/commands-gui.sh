#!/usr/bin/env bash
# The host commands against real GTK applications: paste through the clipboard and XTest,
# the field watch over AT-SPI, saving into Downloads and opening links through GIO.
# Runs inside the shared Xvfb + D-Bus + openbox session of tests/host/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${VOXLET_BUILD_DIR:-${BUILD:-build}}
case $build in /*) ;; *) build=$root/$build ;; esac

# The field watch reads other applications through the accessibility bridge.
unset NO_AT_BRIDGE
exec timeout --kill-after=10 240 "$build/voxlet_commands_gui_test" --gtest_color=no "$@"
