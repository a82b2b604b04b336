#!/usr/bin/env bash
# Reads the full output of a test run (ctest's LastTest.log) and fails when a
# password, ID token, refresh token or access token of the tests shows in it.
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "no test log at $log"; exit 1; }
patterns=(
  'eyJ[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}'  # a JWT (Firebase ID token)
  'correct-horse-[0-9]'                       # the tests' account passwords
  'simhome-token'                             # the simulated home's access token
  'probe-test-token'
)
found=0
for pattern in "${patterns[@]}"; do
  if grep -qE -- "$pattern" "$log"; then
    echo "secret in the test log ($pattern):"
    grep -nE -- "$pattern" "$log" | head -n 5
    found=1
  fi
done
exit $found
