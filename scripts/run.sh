#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulated home on 127.0.0.1 and
# connects the Home Assistant client to it (ha_probe prints every state change).
# Stops by itself after QUILLANE_RUN_SECONDS (default 30) or on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
bash scripts/build.sh release
port=${QUILLANE_SIMHOME_PORT:-8123}
token=${QUILLANE_SIMHOME_TOKEN:-simhome-token}
log=$(mktemp)
build/release/tools/simhome/simhome --port "$port" --token "$token" --changes-per-second 2 >"$log" 2>&1 &
simhome=$!
trap 'kill $simhome 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$log" && break
  kill -0 $simhome 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
head -n 1 "$log"
build/release/tools/ha_probe/ha_probe --url "http://127.0.0.1:$port" --token "$token" --seconds "${QUILLANE_RUN_SECONDS:-30}"
