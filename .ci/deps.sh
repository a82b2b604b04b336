#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again.
set -euo pipefail
PKGS=(
  cmake ninja-build g++ pkg-config git curl ccache lld
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-positioning-dev
  libqt6positioning6-plugins qt6-qpa-plugins
  qcoro-qt6-dev qtkeychain-qt6-dev libsimdjson-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth fonts-material-design-icons-iconfont fonts-materialdesignicons-webfont
  clang-format-14=1:14.0.6-12
  # The Windows host: cross-compiler, wine to run its tests, GoogleTest sources.
  g++-mingw-w64-x86-64-posix wine wine64 googletest
)
# The Firebase Auth Emulator (npm firebase-tools) needs Node.js 20 or newer and npm.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PKGS+=(nodejs npm)
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "${p%%=*}" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
