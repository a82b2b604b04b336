#!/usr/bin/env bash
# The demo itself (scripts/run.sh sets up the services around it): the
# simulated home and customer service, the demo account at the Auth Emulator,
# then the desktop application (or, with --probe, the headless client).
#
#   scripts/run-demo.sh [--ha-url <address> --ha-token <token>] [--probe]
#
# With --ha-url the demo system points at that Home Assistant server instead of
# the simulated home (the token may also come from QUILLANE_HA_TOKEN).
set -euo pipefail
cd "$(dirname "$0")/.."
ha_url=""
ha_token=${QUILLANE_HA_TOKEN:-}
probe=0
while [ $# -gt 0 ]; do
  case "$1" in
    --ha-url) ha_url=$2; shift 2 ;;
    --ha-token) ha_token=$2; shift 2 ;;
    --probe) probe=1; shift ;;
    *) echo "usage: $0 [--ha-url <address> --ha-token <token>] [--probe]" >&2; exit 2 ;;
  esac
done
if [ -n "$ha_url" ] && [ -z "$ha_token" ]; then
  echo "--ha-url needs --ha-token (or QUILLANE_HA_TOKEN)" >&2
  exit 2
fi

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=${QUILLANE_SIMHOME_PORT:-8123}
if ! port_free "$port"; then
  echo "port $port is in use: the simulated home takes a free port instead"
  port=0
fi
customer_port=${QUILLANE_CUSTOMER_PORT:-8124}
email=${QUILLANE_DEMO_EMAIL:-demo@quillane.test}
password=${QUILLANE_DEMO_PASSWORD:-quillane-demo} # a development account of the local emulator
log=$(mktemp)
home_options=()
if [ -n "$ha_url" ]; then
  home_options=(--demo-home-url "$ha_url")
  export QUILLANE_DEMO_HOME_TOKEN=$ha_token
fi
build/release/tools/simhome/simhome --port "$port" --token "${QUILLANE_SIMHOME_TOKEN:-simhome-token}" \
  --customer-port "$customer_port" --demo-email "$email" --changes-per-second 2 "${home_options[@]}" >"$log" 2>&1 &
simhome=$!
unset QUILLANE_DEMO_HOME_TOKEN
trap 'kill $simhome 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q '^customer service on ' "$log" && break
  kill -0 $simhome 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
grep -E '^(listening on|customer service on) ' "$log"
if [ -n "$ha_url" ]; then echo "the demo system points at $ha_url"; fi
# The demo account at the emulator (already there on a second run: that answer is fine too).
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
  --data "{\"email\":\"$email\",\"password\":\"$password\",\"returnSecureToken\":true}" \
  "http://$QUILLANE_AUTH_EMULATOR/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-quillane-key"
echo "demo account: $email / $password"
if [ "$probe" = 1 ]; then
  build/release/tools/ha_probe/ha_probe --email "$email" --password "$password" \
    --customer-url "http://127.0.0.1:$customer_port" --auth-emulator "$QUILLANE_AUTH_EMULATOR" \
    --seconds "${QUILLANE_RUN_SECONDS:-30}"
  exit
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: run this on a desktop session (or under xvfb-run -a)" >&2
  exit 1
fi
build/release/host/linux/quillane_desktop
