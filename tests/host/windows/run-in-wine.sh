#!/usr/bin/env bash
# Runs one Windows test program under wine, on a private X server, in a new
# wine prefix at the given DPI, and stops that prefix's wine server at the end.
#   run-in-wine.sh <prefix folder> <dpi> <program.exe> [arguments...]
set -euo pipefail
prefix=$(realpath -m "$1")
dpi=$2
shift 2
case "$prefix" in
  / | "$HOME" | "$HOME"/*) echo "refusing wine prefix $prefix: use a folder of its own under the build folder" >&2; exit 2 ;;
esac
wine=${QUILLANE_WINE:-/usr/lib/wine/wine64}
wineserver=${QUILLANE_WINESERVER:-/usr/lib/wine/wineserver}
[ -x "$wine" ] || { echo "wine is not installed at $wine (bash .ci/deps.sh installs it)" >&2; exit 1; }

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko download on the first start; the program folder's
# dwmapi.dll (the test double) in place of wine's.
export WINEDLLOVERRIDES="mscoree,mshtml=;dwmapi=n,b"
export QUILLANE_TEST_DPI=$dpi

stop_prefix() { "$wineserver" -k >/dev/null 2>&1 || true; }
# A prefix takes about 700 MB: it goes when the test ends, unless
# QUILLANE_KEEP_WINE_PREFIX=1 asks to keep it for a look.
finish() {
  stop_prefix
  "$wineserver" -w >/dev/null 2>&1 || true
  [ "${QUILLANE_KEEP_WINE_PREFIX:-0}" = 1 ] || rm -rf "$prefix"
}
trap finish EXIT
stop_prefix
rm -rf "$prefix"
mkdir -p "$prefix"

# The DPI is read when the wine server starts: set it, then restart. Xvfb
# has no window manager: unmanaged windows spare wine its wait for one each
# time a shown window is destroyed.
inner='set -e
"$1" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$2" /f >/dev/null
"$1" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null
"$3" -k || true
"$3" -w
shift 3
exec "$@"'
# A random first display number keeps parallel runs apart.
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 3840x2160x24" bash -c "$inner" run-in-wine "$wine" "$dpi" "$wineserver" \
  "$wine" "$@"
