#!/usr/bin/env bash
# Builds the Debian package build/corvane_<version>_<arch>.deb from the install
# rules (installing missing Debian packages first).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --packaging
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target corvane_package_contents
rm -f build/corvane_*.deb
cpack --config build/CPackConfig.cmake -B build
