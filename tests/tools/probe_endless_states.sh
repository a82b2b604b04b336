#!/usr/bin/env bash
# ha_probe against a home whose states body never ends: it exits with the
# client's error within seconds and without taking the body into memory.
set -euo pipefail
simhome=$1
probe=$2
out=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
"$simhome" --port 0 --token probe-test-token --states-fault endless >"$out/simhome.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on http://127.0.0.1:[0-9]*$' "$out/simhome.log" && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$out/simhome.log" | head -n 1)
[ -n "$url" ] || { echo "simhome did not start"; cat "$out/simhome.log"; exit 1; }
# The exit code, the seconds it took and the peak resident size in KiB.
read -r code seconds peak < <(python3 - "$probe" "$url" "$out/probe.err" <<'PY'
import resource, subprocess, sys, time
probe, url, err = sys.argv[1:4]
start = time.monotonic()
with open(err, "w") as stderr:
    try:
        code = subprocess.run([probe, "--url", url, "--token", "probe-test-token", "--seconds", "1"],
                              stdout=subprocess.DEVNULL, stderr=stderr, timeout=30).returncode
    except subprocess.TimeoutExpired:
        code = "timeout"
print(code, round(time.monotonic() - start, 2), resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)
echo "exit=$code seconds=$seconds peak_kib=$peak"
[ "$code" = 1 ] || { echo "ha_probe must fail"; cat "$out/probe.err"; exit 1; }
grep -qx 'Exception: Error fetching states: Exception: The answer is larger than 64 MiB' "$out/probe.err" \
  || { cat "$out/probe.err"; exit 1; }
python3 -c "import sys; sys.exit(0 if float('$seconds') < 10 else 1)" || { echo "took ${seconds} s"; exit 1; }
# The sanitizers' own bookkeeping makes the peak of an instrumented build say nothing.
if ! ldd "$probe" | grep -q 'libasan'; then
  [ "$peak" -lt $((400 * 1024)) ] || { echo "peak of ${peak} KiB"; exit 1; }
fi
