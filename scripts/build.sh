#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <release|asan>
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DQUILLANE_SANITIZE=ON) ;;
  *) echo "usage: scripts/build.sh <release|asan>" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja -DQUILLANE_WERROR=ON "${args[@]}" >/dev/null
cmake --build "build/$kind"
