#!/usr/bin/env bash
# Prints every C++ source and header under a folder (default: the current
# one), relative to it, one a line: tracked by git or not, in a git checkout
# or not. Build trees at the top (build*/), caches and npm packages are left
# out. The checks that read this list fail when it is empty.
set -euo pipefail
root=${1:-.}
find "$root" \( -path "$root/build*" -o -path "$root/.cache" -o -name node_modules -o -name .git \) -prune -o \
  -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.cxx' \) -printf '%P\n' |
  LC_ALL=C sort
