# Sourced by scripts/test and scripts/demo: starts Xvfb (1920x1080x24, or
# the size given: start_xvfb 1280x800) with a small window manager (openbox,
# so Alt+F4 sends a real close request) and exports DISPLAY. stop_xvfb ends
# both.
start_xvfb() {
    local numfile n="" size=${1:-1920x1080}
    numfile=$(mktemp)
    # The server picks a free display number itself and writes it once it
    # takes connections: no race with another server started at the same
    # moment (other test runs on this machine), and no guess at how long a
    # loaded machine takes to start it (up to 30 s here).
    Xvfb -displayfd 3 -screen 0 ${size}x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 600); do
        n=$(cat "$numfile")
        [ -n "$n" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.05
    done
    rm -f "$numfile"
    if [ -z "$n" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        echo "could not start Xvfb" >&2
        return 1
    fi
    export DISPLAY=":$n"
    openbox >/dev/null 2>&1 &
    WM_PID=$!
    # Windows mapped before the window manager runs are not managed (no
    # Alt+F4): wait until it has announced itself, up to 30 s.
    for _ in $(seq 1 600); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        kill -0 "$WM_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "openbox did not start on :$n: windows there have no window manager" >&2
    return 0
}

stop_xvfb() {
    [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
