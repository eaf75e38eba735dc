#!/usr/bin/env bash
# Builds the program and shows a scheduled clean-up of a sample download list: a first run
# cleans the list, a second finds it unchanged, and after new lines arrive a third run copies
# the clean head as it is and scans only what was added.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target siftout >/dev/null

demo="$(pwd)/out/demo"
rm -rf "$demo"
mkdir -p "$demo/bin" "$demo/bbs"
cp "$build/siftout" "$demo/bin/"
cp examples/DOWNLOAD.TXT "$demo/bbs/DOWNLOAD.TXT"
# The sample configuration, pointed at the copy of the list.
sed "s|^DOWNLOAD.TXT|$demo/bbs/DOWNLOAD.TXT|" examples/SIFTOUT.CFG > "$demo/bin/SIFTOUT.CFG"
cd "$demo/bbs"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() { set +e; "$demo/bin/siftout" "$@"; echo "[exit status $?]"; set -e; }

step "The list before"
tr -d '\r' < DOWNLOAD.TXT
step "First scheduled run: reads SIFTOUT.CFG, cleans the list, writes SIFTOUT.IDX"
run
step "The list after"
tr -d '\r' < DOWNLOAD.TXT
echo "(An indented line that continues an entry is a line of its own: it stays when the entry"
echo " above it is removed: \"for the message bases\" has lost its MAILDOOR.ZIP here.)"
step "Second run: nothing was added"
run
step "New lines arrive"
printf '%s\r\n' 'NEWGAME.ZIP     88001  03-15-93  Space game, 256 colours' \
  'SYSOP.ZIP        1200  03-15-93  Private files of the SYSOP' >> DOWNLOAD.TXT
tr -d '\r' < DOWNLOAD.TXT | tail -2
step "Third run: the clean head is copied, only the new lines are scanned"
run
step "The list now"
tr -d '\r' < DOWNLOAD.TXT
step "Flag mode: one pattern, result in a second file"
run DOWNLOAD.TXT GAMES.TXT '*GAME*'
tr -d '\r' < GAMES.TXT
