#!/usr/bin/env bash
# Installs what is needed, builds, and runs the desktop application against the
# local stack: the Firebase Auth Emulator with a demo account, the simulated
# customer service whose demo system points at the simulated home (or, with
# --ha-url and --ha-token, at a real Home Assistant), and the simulated home.
# Options are those of scripts/run-demo.sh; --probe runs the headless client
# (ha_probe) instead of the application, for QUILLANE_RUN_SECONDS (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
bash scripts/build.sh release
export QUILLANE_AUTH_EMULATOR_PORT=${QUILLANE_AUTH_EMULATOR_PORT:-9099}
exec bash scripts/with-services.sh tools/auth-emulator/run.sh bash scripts/run-demo.sh "$@"
