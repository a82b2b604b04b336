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
# ccache keeps compiled objects outside the clone (its own folder in the
# user's cache) and names sources relative to the clone (CCACHE_BASEDIR), so
# another clone of the same commit on this machine, or this one after build/
# was removed, reuses them. The two build kinds share nothing: their compiler
# flags differ, so each kind compiles every file once.
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi
cmake -S . -B "build/$kind" -G Ninja -DQUILLANE_WERROR=ON "${args[@]}" >/dev/null
cmake --build "build/$kind"
