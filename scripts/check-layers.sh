#!/usr/bin/env bash
# Checks that app/ includes run only downward: a folder may include its own
# headers and those of the floors below it, never a floor above it nor a
# sibling on its own floor (ui/grid and ui/dialogs; the screen folders).
# Every C++ file under app/ is read (tracked by git or not) and every include
# form: "quoted" or <angle>, a path from app/ or relative to the file, and an
# indented or spaced directive ("  #include", "#  include").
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
# The highest floor a folder may include: the one below its own, except the
# kit's, which reaches only utils.
reach_of() {
  case "$1" in
    ui/kit) echo 0 ;;
    *) echo $(($2 - 1)) ;;
  esac
}
# Each folder's floor, looked up once.
declare -A floors
floor_of_folder() {
  [ -n "${floors[$1]+set}" ] || floors[$1]=$(floor_of "$1")
  folder_floor=${floors[$1]}
}
# Sets normalized to a path with its "." and ".." parts taken out
# ("ui/kit/../../providers/x.h" is "providers/x.h"); it starts with ".." when
# it leads out of app/.
normalize() {
  local part parts out=()
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case "$part" in
      '' | .) ;;
      ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  normalized="${out[*]}"
}
folder_of() { if [[ "$1" == */* ]]; then folder=${1%/*}; else folder=.; fi; }
mapfile -t files < <(bash ../scripts/cpp-files.sh .)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-layers: found no C++ file under $PWD; nothing was checked" >&2
  exit 1
fi
status=0
for file in "${files[@]}"; do
  folder_of "$file"
  floor_of_folder "$folder"
  if [ -z "$folder_floor" ]; then
    echo "check-layers: app/$file: app/$folder has no floor; add it to scripts/check-layers.sh" >&2
    status=1
  fi
done
directive='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]*)[>"]'
includes=0
while IFS= read -r line; do
  file=${line%%:*}
  [[ "${line#*:}" =~ $directive ]] || continue
  includes=$((includes + 1))
  mark=${BASH_REMATCH[1]} written=${BASH_REMATCH[2]}
  folder_of "$file"
  from=$folder
  floor_of_folder "$from"
  from_floor=$folder_floor
  [ -n "$from_floor" ] || continue # named above
  # A quoted path is looked up beside the file first, as the compiler does;
  # otherwise (and always for <...>) it is taken from app/, which is on the
  # include path.
  if [ "$mark" = '"' ] && { [ -e "$from/$written" ] || [[ "$written" == ./* || "$written" == ../* ]]; }; then
    normalize "$from/$written"
  else
    normalize "$written"
  fi
  included=$normalized
  [[ "$included" == .. || "$included" == ../* ]] && continue # outside app/
  folder_of "$included"
  to=$folder
  [ "$to" = . ] || [ "$to" = "$from" ] && continue # a library header (<QString>) or its own folder
  floor_of_folder "$to"
  [ -z "$folder_floor" ] && continue # a generated or outside header
  if [ "$folder_floor" -gt "$(reach_of "$from" "$from_floor")" ]; then
    echo "check-layers: app/$file includes $written ($included), which app/$from may not reach" >&2
    status=1
  fi
done < <(grep -HE "$directive" "${files[@]}")
if [ "$includes" -eq 0 ]; then
  echo "check-layers: found no #include in the ${#files[@]} files under $PWD; nothing was checked" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "layers: ${#files[@]} files, $includes includes, each only downward"
exit $status
