#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application's main job against
# the local simulated home: the Firebase Auth Emulator with a demo account, the
# simulated customer service whose demo system points at the simulated home,
# and the headless client (ha_probe) signing in, fetching the system and
# following the home's state changes.
# Stops by itself after QUILLANE_RUN_SECONDS (default 30) or on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh
bash scripts/build.sh release
export QUILLANE_AUTH_EMULATOR_PORT=${QUILLANE_AUTH_EMULATOR_PORT:-9099}
exec bash scripts/with-services.sh tools/auth-emulator/run.sh bash scripts/run-demo.sh
