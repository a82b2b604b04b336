#!/usr/bin/env bash
# Fails when a C++ file of the repository does not match .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
cf=$(command -v clang-format-14 || true)
[ -n "$cf" ] || { echo "clang-format-14 is not installed (bash .ci/deps.sh installs it)" >&2; exit 1; }
bad=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | while read -r f; do
  [ -f "$f" ] && ! "$cf" --dry-run -Werror "$f" >/dev/null 2>&1 && echo "$f"
done || true)
if [ -n "$bad" ]; then
  echo "Not formatted with .clang-format ($cf -i FILE):" >&2
  echo "$bad" >&2
  exit 1
fi
echo "formatting: every C++ file matches .clang-format"
