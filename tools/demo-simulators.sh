#!/usr/bin/env bash
# Boots two stand-in simulators (one in the "testing" device set), shows their processes,
# slims each with `kettled slim`, shows the processes again, then shuts them down and removes
# everything it made. Usage: tools/demo-simulators.sh <build dir>
set -euo pipefail

# shellcheck source=tools/demo-common.sh
source "$(dirname "$0")/demo-common.sh"
demo_begin "${1:-}" kettle-demo

cleanup() {
    demo_shutdown_all
    rm -rf "$scratch"
}
trap cleanup EXIT

# Processes of one simulator: its launchd_sim (found as Kettle finds it) and all its children.
show() {
    local udid="$1" root count kb
    root="$("$bin/pgrep" -lf launchd_bootstrap | awk -v u="/$udid/" 'index($0, u) { print $1 }')"
    count="$(ps -o pid= --ppid "$root" | wc -l)"
    kb="$(ps -o rss= --ppid "$root" | awk '{ s += $1 } END { print s + 0 }')"
    echo "  launchd_sim $root: $count service processes, $((kb / 1024)) MB resident; a few of them:"
    ps -o pid=,rss=,comm= --ppid "$root" | grep -E ' (SpringBoard|searchd|siriactionsd|apsd|healthd|assetsd)$' |
        awk '{ printf "    %6d %6d KB  %s\n", $1, $2, $3 }' || true
}

demo_boot_two
"$bin/xcrun" simctl list devices booted
"$bin/xcrun" simctl --set testing list devices booted

echo
echo "== pgrep -lf launchd_bootstrap"
"$bin/pgrep" -lf launchd_bootstrap
echo
echo "== before slimming"
echo "Demo iPhone ($phone):"; show "$phone"
echo "Clone 1 of Demo iPhone ($clone, testing set):"; show "$clone"

echo
echo "== kettled slim (the default configuration's categories)"
"$bin/kettled" slim "$phone"
"$bin/kettled" slim "$clone" --set testing
echo "a second pass finds nothing to do:"
"$bin/kettled" slim "$phone"

echo
echo "== after slimming"
echo "Demo iPhone ($phone):"; show "$phone"
echo "Clone 1 of Demo iPhone ($clone, testing set):"; show "$clone"

echo
echo "== shutting down"
"$bin/xcrun" simctl shutdown "$phone"
"$bin/xcrun" simctl --set testing shutdown "$clone"
"$bin/pgrep" -lf launchd_bootstrap || echo "no simulator processes left"
