#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from voxlet.svg (the source of truth) and copies
# the mark to the console's brand folder. Run after changing the SVG; the PNGs are committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 - "$here" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
folder = sys.argv[1]
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    GdkPixbuf.Pixbuf.new_from_file_at_size(f"{folder}/voxlet.svg", size, size).savev(f"{folder}/voxlet-{size}.png", "png", [], [])
PY
cp "$here/voxlet.svg" "$here/../console/public/brand/voxlet-mark.svg"
