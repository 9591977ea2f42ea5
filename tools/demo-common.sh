# Sourced by the demo scripts: `demo_begin <build dir> <scratch name>` checks the build, makes a
# scratch HOME and support folder under which the stand-ins keep everything, and exports them;
# `demo_boot_two` creates and boots the two simulators both demos use ($phone, and $clone in the
# "testing" device set); `demo_shutdown_all` shuts every stand-in simulator down.

demo_begin() {
    local build="${1:?usage: $0 <build dir>}"
    bin="$(cd "$build/bin" && pwd)"
    for program in kettled xcrun pgrep; do
        [[ -x "$bin/$program" ]] || { echo "missing $bin/$program: build first" >&2; exit 1; }
    done
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/$2-XXXXXX")"
    export HOME="$scratch/home" KETTLE_HOME="$scratch/support" KETTLE_STANDIN_ROOT="$scratch/standin"
    export HARBOR_HOME="$scratch/harbor" KETTLE_STANDIN_BOOT_SECONDS="${KETTLE_STANDIN_BOOT_SECONDS:-0.2}"
    mkdir -p "$HOME" "$KETTLE_HOME"
}

demo_boot_two() {
    echo "== creating and booting two simulators"
    phone="$("$bin/xcrun" simctl create "Demo iPhone" "iPhone 17 Pro" "iOS 26.5")"
    clone="$("$bin/xcrun" simctl --set testing create "Clone 1 of Demo iPhone" "iPhone 17 Pro" "iOS 26.5")"
    "$bin/xcrun" simctl bootstatus "$phone" -b
    "$bin/xcrun" simctl --set testing bootstatus "$clone" -b
}

demo_shutdown_all() {
    "$bin/xcrun" simctl shutdown all >/dev/null 2>&1 || true
    "$bin/xcrun" simctl --set testing shutdown all >/dev/null 2>&1 || true
}
