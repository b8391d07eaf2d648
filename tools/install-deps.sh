#!/usr/bin/env bash
# Installs the Debian packages that building and testing the project need.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
      libbenchmark-dev libncurses-dev libvterm-dev libsqlite3-dev tmux python3 procps
      chromium python3-serial ser2net socat man-db)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq "${missing[@]}"
fi
