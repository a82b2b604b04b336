#!/usr/bin/env bash
# Fails when a C++ file of the tree (tracked by git or not; see
# scripts/cpp-files.sh) does not match .clang-format, or when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
cf=$(command -v clang-format-14 || true)
[ -n "$cf" ] || { echo "clang-format-14 is not installed (bash .ci/deps.sh installs it)" >&2; exit 1; }
mapfile -t files < <(bash scripts/cpp-files.sh .)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: found no C++ file under $PWD; nothing was checked" >&2
  exit 1
fi
# One run over every file; each misformatted one is named in an error line.
if out=$("$cf" --dry-run -Werror "${files[@]}" 2>&1); then
  echo "formatting: all ${#files[@]} C++ files match .clang-format"
  exit 0
fi
bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [ -n "$bad" ]; then
  echo "Not formatted with .clang-format ($cf -i FILE):" >&2
  echo "$bad" >&2
else
  echo "check-format: $cf failed:" >&2
  echo "$out" >&2
fi
exit 1
