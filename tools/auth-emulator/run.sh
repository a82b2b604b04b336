#!/usr/bin/env bash
# Runs a command beside a Firebase Authentication emulator:
#
#   tools/auth-emulator/run.sh <command...>
#
# Installs the pinned firebase-tools (npm ci) when node_modules is missing or
# was installed from another package-lock.json (without the optional
# dependencies: the emulator uses none of them, and one, re2, would be compiled
# from C++ source), starts the emulator on
# 127.0.0.1 (port $QUILLANE_AUTH_EMULATOR_PORT, else a free one), waits until
# it answers, runs the command with QUILLANE_AUTH_EMULATOR=127.0.0.1:<port>
# and stops the emulator (its whole process group) when the command ends.
# Exits with the command's exit code.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: tools/auth-emulator/run.sh <command...>" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Install.
lock_sum=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
stamp="$here/node_modules/.quillane-installed-lock"
if [ ! -x "$here/node_modules/.bin/firebase" ] || [ "$(cat "$stamp" 2>/dev/null || true)" != "$lock_sum" ]; then
  echo "auth-emulator: installing firebase-tools (npm ci)" >&2
  (cd "$here" && npm ci --omit=optional --no-audit --no-fund --loglevel=error) >&2
  echo "$lock_sum" >"$stamp"
fi

# Ports: the emulator's own, and those of the emulator hub and log server,
# so that nothing clashes with another emulator running on this machine.
read -r port hub_port logging_port < <(node -e '
  const net = require("net");
  (async () => {
    const servers = [];
    for (let i = 0; i < 3; i++) {
      const server = net.createServer();
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      servers.push(server);
    }
    console.log(servers.map((s) => s.address().port).join(" "));
    servers.forEach((s) => s.close());
  })();')
port=${QUILLANE_AUTH_EMULATOR_PORT:-$port}

work=$(mktemp -d)
emulator=""
stop() {
  if [ -n "$emulator" ] && kill -0 -- "-$emulator" 2>/dev/null; then
    kill -TERM -- "-$emulator" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 -- "-$emulator" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$emulator" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The committed firebase.json with this run's ports, in a folder of this run
# (the emulator writes its debug log into the working folder).
node -e '
  const fs = require("fs");
  const [source, target, port, hub, logging] = process.argv.slice(1);
  const config = JSON.parse(fs.readFileSync(source, "utf8"));
  config.emulators.auth = { host: "127.0.0.1", port: Number(port) };
  config.emulators.hub = { host: "127.0.0.1", port: Number(hub) };
  config.emulators.logging = { host: "127.0.0.1", port: Number(logging) };
  fs.writeFileSync(target, JSON.stringify(config, null, 2));' \
  "$here/firebase.json" "$work/firebase.json" "$port" "$hub_port" "$logging_port"

# setsid: the emulator and its children form one process group, stopped as one.
log="$work/emulator.log"
(cd "$work" && XDG_CONFIG_HOME="$work/config" exec setsid npx --no-install --prefix "$here" \
  firebase --config "$work/firebase.json" emulators:start --only auth --project demo-quillane) >"$log" 2>&1 &
emulator=$!

deadline=$((SECONDS + 90))
until node -e '
  fetch(process.argv[1])
    .then((r) => r.json())
    .then((j) => process.exit(j.authEmulator && j.authEmulator.ready ? 0 : 1))
    .catch(() => process.exit(1));' "http://127.0.0.1:$port/"; do
  if ! kill -0 "$emulator" 2>/dev/null; then
    echo "auth-emulator: the emulator stopped before it answered:" >&2
    cat "$log" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "auth-emulator: no answer on 127.0.0.1:$port within 90 s:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.2
done
echo "auth-emulator: ready on 127.0.0.1:$port" >&2

export QUILLANE_AUTH_EMULATOR="127.0.0.1:$port"
status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "auth-emulator: the command failed ($status); the emulator's last lines:" >&2
  tail -n 20 "$log" >&2
fi
exit "$status"
