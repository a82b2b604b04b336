#!/usr/bin/env bash
# Runs a command with the services the tests use: a private D-Bus session with
# an unlocked gnome-keyring (the Secret Service behind the credential store).
set -euo pipefail
if [ "${QUILLANE_IN_SERVICES:-}" = 1 ]; then exec "$@"; fi
export QUILLANE_IN_SERVICES=1
# A private keyring folder: the tests never see, lock or fill the user's own keyring.
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home"
dbus-run-session -- bash -c '
  set -e
  # The daemon forks and prints its environment; its control socket is all we need.
  eval "$(printf "quillane-test" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL
  exec "$@"' bash "$@"
