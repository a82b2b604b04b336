#!/usr/bin/env bash
# Checks that app/ includes run only downward: a folder may include its own
# headers and those of the floors below it, never a floor above it nor a
# sibling on its own floor (ui/grid and ui/dialogs; the screen folders).
# The UI kit reaches lower still: it includes only utils, so it depends on Qt
# and utils alone.
set -euo pipefail
cd "$(dirname "$0")/../app"
# Floors, lowest first; folders on one floor are siblings.
floor_of() {
  case "$1" in
    utils) echo 0 ;;
    plugin_api) echo 1 ;;
    models) echo 2 ;;
    services) echo 3 ;;
    providers) echo 4 ;;
    rules) echo 5 ;;
    ui/kit) echo 6 ;;
    ui/grid | ui/dialogs) echo 7 ;;
    screens/common) echo 8 ;;
    screens/account | screens/notifications) echo 9 ;;
    screens/dashboard) echo 10 ;;
    screens) echo 11 ;;
    entry) echo 12 ;;
    *) echo "" ;;
  esac
}
# The highest floor a folder may include: the one below its own, except the kit's.
reach_of() {
  case "$1" in
    ui/kit) echo 0 ;;
    *) echo $(($2 - 1)) ;;
  esac
}
status=0
while IFS= read -r file; do
  from=$(dirname "$file")
  from_floor=$(floor_of "$from")
  if [ -z "$from_floor" ]; then
    echo "check-layers: app/$from has no floor; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  reach=$(reach_of "$from" "$from_floor")
  while IFS= read -r included; do
    to=$(dirname "$included")
    [ "$to" = "." ] || [ "$to" = "$from" ] && continue
    to_floor=$(floor_of "$to")
    [ -z "$to_floor" ] && continue # a generated or outside header
    if [ "$to_floor" -gt "$reach" ]; then
      echo "check-layers: app/$file includes $included, which app/$from may not reach" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -- '*.h' '*.cpp')
exit $status
