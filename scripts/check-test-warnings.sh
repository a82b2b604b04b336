#!/usr/bin/env bash
# Checks that every test program fails on a Qt warning nobody announced: each
# tests/<area>/test_*.cpp calls failOnUnexpectedWarnings() (tests/support/
# warnings.h) itself, or derives from a shared test case whose init() calls it
# and, where it has an init() of its own, calls that one first.
set -euo pipefail
cd "$(dirname "$0")/.."
programs=""
if [ -d tests ]; then
  cd tests
  programs=$(find . -mindepth 2 -maxdepth 2 -path './support' -prune -o -name 'test_*.cpp' -print | LC_ALL=C sort)
fi
if [ -z "$programs" ]; then
  echo "check-test-warnings: nothing was checked (no tests/<area>/test_*.cpp)" >&2
  exit 1
fi
# The shared test cases whose init() calls it.
cases=()
for source in support/*.cpp; do
  [ -e "$source" ] || continue
  while read -r name; do
    cases+=("$name")
  done < <(awk '
    match($0, /^void [A-Za-z_][A-Za-z0-9_]*::init\(\)/) { split(substr($0, 6), parts, "::"); inside = parts[1]; next }
    inside != "" && /failOnUnexpectedWarnings\(/ { print inside; inside = "" }
    /^}/ { inside = "" }' "$source")
done
failed=0
for program in $programs; do
  file=${program#./}
  grep -q 'failOnUnexpectedWarnings(' "$file" && continue
  base=""
  for name in "${cases[@]}"; do
    if grep -Eq "public[[:space:]]+$name\b" "$file"; then base=$name; break; fi
  done
  if [ -n "$base" ]; then
    # An init() of its own must hand over to the shared one.
    if ! grep -Eq 'void init\(\)' "$file" || grep -q "$base::init()" "$file"; then continue; fi
  fi
  echo "tests/$file: its init() does not call failOnUnexpectedWarnings() (tests/support/warnings.h)" >&2
  failed=1
done
exit "$failed"
