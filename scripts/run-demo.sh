#!/usr/bin/env bash
# The demo itself (scripts/run.sh sets up the services around it).
set -euo pipefail
cd "$(dirname "$0")/.."
port=${QUILLANE_SIMHOME_PORT:-8123}
customer_port=${QUILLANE_CUSTOMER_PORT:-8124}
email=${QUILLANE_DEMO_EMAIL:-demo@quillane.test}
password=${QUILLANE_DEMO_PASSWORD:-quillane-demo} # a development account of the local emulator
log=$(mktemp)
build/release/tools/simhome/simhome --port "$port" --token "${QUILLANE_SIMHOME_TOKEN:-simhome-token}" \
  --customer-port "$customer_port" --demo-email "$email" --changes-per-second 2 >"$log" 2>&1 &
simhome=$!
trap 'kill $simhome 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q '^customer service on ' "$log" && break
  kill -0 $simhome 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
grep -E '^(listening on|customer service on) ' "$log"
# The demo account at the emulator (already there on a second run: that answer is fine too).
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
  --data "{\"email\":\"$email\",\"password\":\"$password\",\"returnSecureToken\":true}" \
  "http://$QUILLANE_AUTH_EMULATOR/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-quillane-key"
echo "demo account: $email"
build/release/tools/ha_probe/ha_probe --email "$email" --password "$password" \
  --customer-url "http://127.0.0.1:$customer_port" --auth-emulator "$QUILLANE_AUTH_EMULATOR" \
  --seconds "${QUILLANE_RUN_SECONDS:-30}"
