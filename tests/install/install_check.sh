#!/usr/bin/env bash
# An install into a DESTDIR under another prefix: every program, the help
# file where dvconfig looks for it beside the program (../share/dialvet), the
# manual pages (compressed, readable by man) and the guide.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/dialvet-check
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$stage$prefix"
fail() { echo "install check: $*" >&2; exit 1; }

for p in dialvet dvconfig dvreport kfutil modemsim dialvet-demo-board; do
  [ -x "$root/bin/$p" ] || fail "bin/$p missing"
  "$root/bin/$p" --version | grep -q "^$p " || fail "$p --version"
done
# dvconfig finds its help file at ../share/dialvet from its own directory.
[ -f "$root/bin/../share/dialvet/dvconfig.hlp" ] || fail "share/dialvet/dvconfig.hlp missing"
for page in man1/dialvet.1 man1/dvconfig.1 man1/dvreport.1 man1/kfutil.1 man1/modemsim.1 \
            man1/dialvet-demo-board.1 man5/dialvet.5; do
  gz="$root/share/man/$page.gz"
  [ -f "$gz" ] || fail "share/man/$page.gz missing"
  warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
MANPATH="$root/share/man" man -w 5 dialvet >/dev/null || fail "man 5 dialvet not found"
[ -s "$root/share/doc/dialvet/guide.md" ] || fail "guide missing"
[ -f "$root/share/doc/dialvet/examples/board/precal" ] || fail "example board missing"
echo "install check: all found under $root"
