#!/usr/bin/env bash
# Installs what is needed, builds (warnings as errors; also with ASan/UBSan)
# and runs every test with the services they use (a private keyring, the
# Firebase Auth Emulator); then checks that no secret reached the test output.
# Last, the Windows host is cross-built and tested under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
bash scripts/check-format.sh
bash scripts/check-layers.sh
jobs=$(nproc)
bash scripts/build.sh release
bash scripts/build.sh asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Runs one build's tests; when some fail, their failure lines come again last,
# so they are not lost among the tests' long logs.
run_tests() {
  local dir=$1
  if bash scripts/with-services.sh tools/auth-emulator/run.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then
    return 0
  fi
  echo "== failures in $dir"
  grep -h -B2 -A6 -E '^(FAIL!|XPASS|QFATAL)|ERROR: AddressSanitizer|runtime error:' "$dir/Testing/Temporary/LastTest.log" | head -n 200 || true
  return 1
}
echo "== tests (release build)"
run_tests build/release
bash scripts/check-no-secrets.sh build/release
echo "== tests (ASan/UBSan build)"
run_tests build/asan
bash scripts/check-no-secrets.sh build/asan
echo "== Windows host (mingw-w64 build, tests under wine)"
bash scripts/test-windows.sh
