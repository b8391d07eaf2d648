#!/usr/bin/env bash
# Builds the Debian package in build-package/ (a Release build of the programs)
# and checks it with lintian, which must report no error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/install-deps.sh
command -v lintian >/dev/null || apt-get install -y -qq lintian
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DDV_TESTS=OFF -DDV_BENCH=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=$(ls build-package/*.deb)
lintian --fail-on error "$deb"
echo "package: $deb (lintian: no error)"
