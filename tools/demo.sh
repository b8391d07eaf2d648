#!/usr/bin/env bash
# Builds the door and runs it on a demo board in local mode: you, at the
# keyboard, play the caller. The board is made afresh under build/demo-board.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target dialvet $( [ -f tools/make_demo_board.cpp ] && echo make_demo_board )

board="$here/build/demo-board"
rm -rf "$board"
mkdir -p "$board"
cp demo/board/* "$board/"

# The configuration, as dvconfig writes it (DOS text).
printf '%s\r\n' "$board" "Quorvane Demo BBS" 0 714 20 50 10 45 'ATDT~~~' 1 3 0 3 1 \
  > "$board/DIALVET.CNF"

# DOOR.SYS for a local call (COM0:) by a new caller.
printf '%s\r\n' 'COM0:' 2400 8 1 N Y Y Y Y 'JOHN Q PUBLIC' 'ANAHEIM, CA' \
  '(714)555-1212' '(714)555-3434' SECRET 10 1 12/12/26 3600 60 GR 23 N 1 0 12/31/27 1 X \
  0 0 0 9999 01/01/60 "$board" "$board" 'DEMO SYSOP' '' '' '' '' Y 7 0 '' '' '' 0 0 0 0 '' 0 0 \
  > "$board/DOOR.SYS"
: > "$board/DUMMYLOK.DAT"

if [ -x build/tools/make_demo_board ]; then
  build/tools/make_demo_board "$board"
fi

cd "$board"
set +e
"$here/build/door/dialvet" "$board/DIALVET.CNF"
code=$?
set -e
echo
echo "dialvet ended with exit code $code. The demo board is in $board;"
echo "its caller log is $board/CALLER."
