#!/bin/sh
# Runs inside a terminal under test: puts the terminal's line into raw mode without echo, so
# every byte the terminal sends reaches the file as it was pasted, then copies input to $1.
# Touches $2 once raw mode is on, so a paste sent after that cannot meet a cooked line.
stty raw -echo || exit 1
touch "$2"
exec cat >"$1"
