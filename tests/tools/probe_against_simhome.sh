#!/usr/bin/env bash
# The two command-line tools together: simhome started by hand, ha_probe
# connected to it, as the README's run command does.
set -euo pipefail
simhome=$1
probe=$2
out=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
[ -n "${QUILLANE_AUTH_EMULATOR:-}" ] || { echo "QUILLANE_AUTH_EMULATOR is not set: run the tests through tools/auth-emulator/run.sh"; exit 1; }
customer_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
email="probe-$$-$RANDOM@probe.quillane.test"
"$simhome" --port 0 --token probe-test-token --changes-per-second 20 \
  --customer-port "$customer_port" --demo-email "$email" >"$out/simhome.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on http://127.0.0.1:[0-9]*$' "$out/simhome.log" && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$out/simhome.log" | head -n 1)
[ -n "$url" ] || { echo "simhome did not start"; cat "$out/simhome.log"; exit 1; }
"$probe" --url "$url" --token probe-test-token --seconds 2 >"$out/probe.out" 2>"$out/probe.err"
summary=$(tail -n 1 "$out/probe.out")
echo "$summary"
[[ "$summary" =~ ^states=[1-9][0-9]*\ events=[1-9][0-9]*\ areas=[1-9][0-9]*$ ]] || { cat "$out/probe.err"; exit 1; }
# Log lines are the system's own text, with no category in front; the
# categories still filter (QT_LOGGING_RULES).
grep -qx 'WebSocket authenticated' "$out/probe.err" || { echo "no plain log line"; cat "$out/probe.err"; exit 1; }
if grep -q '^quillane\.' "$out/probe.err"; then echo "a log line starts with its category"; cat "$out/probe.err"; exit 1; fi
QT_LOGGING_RULES='quillane.ha.info=false' "$probe" --url "$url" --token probe-test-token --seconds 1 \
  >/dev/null 2>"$out/filtered.err"
if grep -q 'WebSocket authenticated' "$out/filtered.err"; then echo "QT_LOGGING_RULES did not filter"; exit 1; fi
# A refused token is a failure with the client's error text.
if "$probe" --url "$url" --token wrong-token --seconds 1 >/dev/null 2>"$out/refused.err"; then
  echo "a refused token must fail"; exit 1
fi
grep -q 'Failed to fetch states: 401' "$out/refused.err" || { cat "$out/refused.err"; exit 1; }
# Signed in to an account: the customer service hands out the system and its token.
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
  --data "{\"email\":\"$email\",\"password\":\"correct-horse-9\",\"returnSecureToken\":true}" \
  "http://$QUILLANE_AUTH_EMULATOR/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-quillane-key"
"$probe" --email "$email" --password correct-horse-9 --customer-url "http://127.0.0.1:$customer_port" \
  --auth-emulator "$QUILLANE_AUTH_EMULATOR" --seconds 1 >"$out/account.out" 2>"$out/account.err"
grep -q "^system demo-system at $url\$" "$out/account.out" || { cat "$out/account.out" "$out/account.err"; exit 1; }
[[ "$(tail -n 1 "$out/account.out")" =~ ^states=[1-9] ]] || { cat "$out/account.err"; exit 1; }
! grep -qE 'probe-test-token|correct-horse-9|eyJ[A-Za-z0-9_-]{16,}\.' "$out/probe.err" "$out/refused.err" "$out/account.err"
