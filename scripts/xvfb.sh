# Sourced by scripts/test and scripts/demo: starts Xvfb (1920x1080x24) with a
# small window manager (openbox, so Alt+F4 sends a real close request) and
# exports DISPLAY. stop_xvfb ends both.
start_xvfb() {
    local n
    for n in $(seq 91 120); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        # Up to 30 s: a loaded machine can take long to start it.
        for _ in $(seq 1 600); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.05
        done
        if [ -e "/tmp/.X11-unix/X$n" ]; then
            export DISPLAY=":$n"
            openbox >/dev/null 2>&1 &
            WM_PID=$!
            # Windows mapped before the window manager runs are not managed
            # (no Alt+F4): wait until it has announced itself, up to 30 s.
            for _ in $(seq 1 600); do
                xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
                sleep 0.05
            done
            return 0
        fi
        kill "$XVFB_PID" 2>/dev/null || true
    done
    echo "could not start Xvfb" >&2
    return 1
}

stop_xvfb() {
    [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
