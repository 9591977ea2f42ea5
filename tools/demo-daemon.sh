#!/usr/bin/env bash
# Boots two stand-in simulators (one in the "testing" device set), runs the daemon
# (`kettled run`, one pass a second) until it has slimmed both, prints `kettled status`, then
# stops the daemon and removes everything it made. Usage: tools/demo-daemon.sh <build dir>
set -euo pipefail

# shellcheck source=tools/demo-common.sh
source "$(dirname "$0")/demo-common.sh"
demo_begin "${1:-}" kettle-daemon

daemon=""
cleanup() {
    [[ -n "$daemon" ]] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    demo_shutdown_all
    rm -rf "$scratch"
}
trap cleanup EXIT

demo_boot_two

echo '{"pollSeconds": 1}' > "$KETTLE_HOME/config.json"
echo
echo "== kettled run (one pass a second; slimming starts 8 s after a boot)"
"$bin/kettled" run > "$scratch/kettled.log" 2>&1 &
daemon=$!
for _ in $(seq 60); do
    sleep 1
    [[ "$(grep -c ': slim$' "$scratch/kettled.log" || true)" -ge 2 ]] && break
done
sleep 2  # one more pass publishes the slim state
cat "$scratch/kettled.log"

echo
echo "== kettled status"
"$bin/kettled" status
