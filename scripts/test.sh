#!/usr/bin/env bash
# Installs what is needed, builds (warnings as errors; also with ASan/UBSan)
# and runs every test with the services they use (a private keyring, the
# Firebase Auth Emulator); then checks that no secret reached the test output.
# Last, the Windows host is cross-built and tested under wine.
#   scripts/test.sh                 everything (what .ci/run does)
#   scripts/test.sh <release|asan>  the checks, then that build kind alone
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-all}" in
  all) kinds=(release asan) windows=1 ;;
  release | asan) kinds=("$1") windows=0 ;;
  *) echo "usage: scripts/test.sh [release|asan]" >&2; exit 2 ;;
esac
# Each step's heading carries the time of day, so a slow step shows in the log.
step() { echo "== $(date +%H:%M:%S) $*"; }
step "packages"
bash .ci/deps.sh
step "formatting, layers and test programs"
bash scripts/check-format.sh
bash scripts/check-layers.sh
bash scripts/check-test-warnings.sh
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Runs one build's tests; when some fail, their failure lines come again last,
# so they are not lost among the tests' long logs.
run_tests() {
  local dir=$1
  if bash scripts/with-services.sh tools/auth-emulator/run.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then
    return 0
  fi
  step "failures in $dir"
  grep -h -B2 -A6 -E '^(FAIL!|XPASS|QFATAL)|ERROR: AddressSanitizer|runtime error:' "$dir/Testing/Temporary/LastTest.log" | head -n 200 || true
  return 1
}
declare -A titles=([release]="release build" [asan]="ASan/UBSan build")
for kind in "${kinds[@]}"; do
  step "build (${titles[$kind]})"
  bash scripts/build.sh "$kind"
done
for kind in "${kinds[@]}"; do
  step "tests (${titles[$kind]})"
  run_tests "build/$kind"
  bash scripts/check-no-secrets.sh "build/$kind"
done
if [ "$windows" = 1 ]; then
  step "Windows host (mingw-w64 build, tests under wine)"
  bash scripts/test-windows.sh
fi
step "done"
