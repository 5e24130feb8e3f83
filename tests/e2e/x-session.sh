# Sourced by the end-to-end scripts: a temporary folder, a failure count, a virtual X display of our own and a
# window manager on it. Processes started in the background go into `pids` (a process group as minus its number),
# which the cleanup at exit stops.

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# require "DEBIAN PACKAGES" COMMAND...: skips the test (exit 77) when a command is missing, naming the packages.
require() {
    local packages=$1 needed
    shift
    for needed in "$@"; do
        if ! command -v "$needed" >/dev/null; then
            echo "SKIPPED: $needed is not installed (Debian: $packages)"
            exit 77
        fi
    done
}

# require_atspi: skips the test (exit 77) unless the accessibility bus can be started and Debian's python has
# pyatspi; sets `launcher` and `python`.
require_atspi() {
    local candidate
    launcher=""
    for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
        [ -x "$candidate" ] && launcher=$candidate && break
    done
    [ -n "$launcher" ] || { echo "SKIPPED: at-spi-bus-launcher not found (Debian: at-spi2-core)"; exit 77; }
    python=/usr/bin/python3
    if ! "$python" -c 'import pyatspi' 2>/dev/null; then
        echo "SKIPPED: pyatspi is not available to $python (Debian: python3-pyatspi)"
        exit 77
    fi
}

# start_session: makes the temporary folder $root and stops what `pids` holds and removes $root at exit.
start_session() {
    root=$(mktemp -d)
    pids=()
    trap cleanup EXIT
}
cleanup() {
    for pid in "${pids[@]}"; do
        kill -- "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$root"
}

# start_xvfb LOGDIR: starts Xvfb on a display number it picks itself (so tests running side by side never
# race for one) and exports DISPLAY once the server answers.
start_xvfb() {
    local logdir=$1
    : >"$logdir/display"
    # -noreset: an X server resets when its last client leaves, and a client that connects meanwhile is refused;
    # the probe below is such a last client, and the window manager came just after it.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$logdir/display" >"$logdir/xvfb.log" 2>&1 &
    pids+=($!)
    until_true 60 grep -q '[0-9]' "$logdir/display" || { echo "FAIL: Xvfb did not start"; cat "$logdir/xvfb.log"; exit 1; }
    export DISPLAY=":$(tr -dc 0-9 <"$logdir/display")"
    until_true 60 xwininfo -root >/dev/null 2>&1 ||
        { echo "FAIL: Xvfb does not answer on $DISPLAY"; cat "$logdir/xvfb.log"; exit 1; }
}

# start_openbox LOGDIR: the window manager, so windows get frames, placement and focus as on a desktop; returns once
# it has taken the screen (it names its own window on the root window, as window managers do).
start_openbox() {
    openbox --sm-disable >"$1/openbox.log" 2>&1 &
    pids+=($!)
    until_true 60 window_manager_running || { echo "FAIL: openbox did not start"; cat "$1/openbox.log"; exit 1; }
}
window_manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Waits on what the test needs, never on the clock: each polls a state with a generous limit, so that a loaded
# machine only makes a test slower. The limit is reached only when something is wrong.

# until_true SECONDS COMMAND...: runs COMMAND until it succeeds, for up to SECONDS; fails when it never did.
until_true() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# window TITLE [SECONDS]: prints the first visible window titled exactly TITLE, waiting up to SECONDS (default 60)
# for one.
window() {
    local end=$((SECONDS + ${2:-60})) found
    while :; do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
        [ -n "$found" ] && echo "$found" && return 0
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}
# shown TITLE: whether a window titled exactly TITLE is visible; hidden TITLE: whether none is.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
# gone ID: whether the window ID is no longer shown.
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# ended PID: whether the process PID has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }
# framed ID: whether the window manager has framed the window ID (it then keeps it where it is).
framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '= '; }
# accessibility_bus_running: whether this session's accessibility bus has started.
accessibility_bus_running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
# shown_by PID: how many windows the process PID shows; a pop-up menu adds one.
shown_by() { xdotool search --all --onlyvisible --pid "$1" --name '' 2>/dev/null | grep -c .; }

# in_private_bus ARGUMENTS...: runs the calling script again, with ARGUMENTS, in a private D-Bus session that ends
# with it, unless it already runs in one, and exits with its code. Its daemon, run as root, says that it may not raise
# its file limit: that is not the test's to report.
in_private_bus() {
    if [ -z "${PENNADEX_PRIVATE_BUS:-}" ]; then
        PENNADEX_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
        exit
    fi
}

# start_a11y_bus: starts the session's accessibility bus ($launcher, from require_atspi) and waits until it answers.
start_a11y_bus() {
    "$launcher" --launch-immediately >/dev/null 2>&1 &
    pids+=($!)
    until_true 60 accessibility_bus_running || { echo "FAIL: the accessibility bus did not start"; exit 1; }
}
