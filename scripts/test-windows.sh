#!/usr/bin/env bash
# Cross-builds the Windows host with mingw-w64 in build/windows (a CMake
# project of its own) and runs its tests under wine on private X servers.
# Each test makes its wine prefix under build/windows/wine-prefixes and stops
# it when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake -S host/windows -B build/windows -G Ninja -DQUILLANE_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/host/windows/mingw-w64-x86_64.cmake" >/dev/null
# QUILLANE_WINDOWS_JOBS limits the build's parallel jobs (default: ninja's).
cmake --build build/windows ${QUILLANE_WINDOWS_JOBS:+-j "$QUILLANE_WINDOWS_JOBS"}
ctest --test-dir build/windows --output-on-failure -j "$(nproc)"
echo "windows host: built and tested in $(( $(date +%s) - start )) s"
