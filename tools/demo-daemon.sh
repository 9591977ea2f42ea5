#!/usr/bin/env bash
# Boots two stand-in simulators (one in the "testing" device set), runs the daemon
# (`kettled run`, one pass a second) until it has slimmed both, prints `kettled status`, then
# stops the daemon and removes everything it made. Usage: tools/demo-daemon.sh <build dir>
set -euo pipefail

build="${1:?usage: $0 <build dir>}"
bin="$(cd "$build/bin" && pwd)"
for program in kettled xcrun pgrep; do
    [[ -x "$bin/$program" ]] || { echo "missing $bin/$program: build first" >&2; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kettle-daemon-XXXXXX")"
export HOME="$scratch/home" KETTLE_HOME="$scratch/support" KETTLE_STANDIN_ROOT="$scratch/standin"
export HARBOR_HOME="$scratch/harbor" KETTLE_STANDIN_BOOT_SECONDS="${KETTLE_STANDIN_BOOT_SECONDS:-0.2}"
mkdir -p "$HOME" "$KETTLE_HOME"

daemon=""
cleanup() {
    [[ -n "$daemon" ]] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    "$bin/xcrun" simctl shutdown all >/dev/null 2>&1 || true
    "$bin/xcrun" simctl --set testing shutdown all >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "== creating and booting two simulators"
phone="$("$bin/xcrun" simctl create "Demo iPhone" "iPhone 17 Pro" "iOS 26.5")"
clone="$("$bin/xcrun" simctl --set testing create "Clone 1 of Demo iPhone" "iPhone 17 Pro" "iOS 26.5")"
"$bin/xcrun" simctl bootstatus "$phone" -b
"$bin/xcrun" simctl --set testing bootstatus "$clone" -b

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
