#!/usr/bin/env bash
# Builds the door and runs it on a demo board in local mode: you, at the
# keyboard, play the caller. The board is made afresh under build/demo-board.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target dialvet make_demo_board kfutil dvconfig modemsim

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

# The BBS user file (three users, made through the door's own keyed-file
# manager) and KOVDOS.DAT naming the demo caller, JOHN Q PUBLIC.
build/tools/make_demo_board "$board"

cd "$board"
set +e
"$here/build/door/dialvet" "$board/DIALVET.CNF"
code=$?
set -e
echo
echo "dialvet ended with exit code $code. The demo board is in $board."
echo
echo "Caller log (CALLER):"
python3 - "$board/CALLER" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for i in range(0, len(data) - 72, 73):
    r = data[i:i + 73]
    field = lambda a, b: r[a:b].split(b"\0")[0].decode("cp437").strip()
    print(f"  {field(10, 15)} {field(17, 19)} {field(22, 27):>5} {field(39, 71)}")
PY
echo
echo "User records (USERS.DAT), level and telephone numbers:"
"$here/build/tools/kfutil" dump "$board/USERS" --order data | python3 -c '
import json, sys
for line in sys.stdin:
    r = bytes.fromhex(json.loads(line)["record"])
    text = lambda a, n: r[a:a + n].split(b"\0")[0].decode("cp437")
    level = int.from_bytes(r[128:130], "little", signed=True)
    print(f"  {text(0, 16):<6} {text(16, 16):<10} level {level:>3}  home {text(91, 14):<13}  business {text(105, 14)}")
'
echo
echo "Consistency of the keyed files (kfutil check):"
"$here/build/tools/kfutil" check "$board/USERS" || true
if [ -f "$board/DIALVET.DAT" ]; then "$here/build/tools/kfutil" check "$board/DIALVET" || true; fi
