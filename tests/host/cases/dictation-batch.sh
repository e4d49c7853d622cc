#!/usr/bin/env bash
# The dictation case with the service's stream route switched off: the console's stream is
# refused at the press, the whole take goes to /api/transcribe at the release, and the field
# gets the recording's words all the same.
VX_SERVICE_ARGS=--stream-transcribe=0 VX_STT_PATH=batch exec bash "$VOXLET_ROOT/tests/host/cases/dictation-round.sh"
