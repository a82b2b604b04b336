#!/usr/bin/env bash
# The two command-line tools together: simhome started by hand, ha_probe
# connected to it, as the README's run command does.
set -euo pipefail
simhome=$1
probe=$2
out=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
"$simhome" --port 0 --token probe-test-token --changes-per-second 20 >"$out/simhome.log" 2>&1 &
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
# A refused token is a failure with the client's error text.
if "$probe" --url "$url" --token wrong-token --seconds 1 >/dev/null 2>"$out/refused.err"; then
  echo "a refused token must fail"; exit 1
fi
grep -q 'Failed to fetch states: 401' "$out/refused.err" || { cat "$out/refused.err"; exit 1; }
! grep -q 'probe-test-token' "$out/probe.err" "$out/refused.err"
