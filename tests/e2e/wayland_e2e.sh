#!/usr/bin/env bash
# The launcher on SDL's Wayland driver inside a real compositor: Debian's
# weston, nested in the test's X server through its x11 back end (its
# headless back end offers no seat, which Debian's SDL needs). Frames are
# drawn (the probe's frame counter moves), no X11 window of the launcher's
# appears, and SIGTERM ends it with exit code 0.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display
command -v weston >/dev/null || { echo "weston is not installed here: skipped"; exit 77; }

make_game
no_version_server
runtime=$(mktemp -d /tmp/velmora-wayland-XXXXXX)
E2E_TMP_ROOTS+=("$runtime")
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --socket=velmora-wayland --width=1280 --height=800 \
    --idle-time=0 > "$ARTIFACTS/wayland-weston.log" 2>&1 &
WESTON_PID=$!
trap 'kill "$WESTON_PID" 2>/dev/null; wait "$WESTON_PID" 2>/dev/null; cleanup_e2e' EXIT
listening() { [ -S "$runtime/velmora-wayland" ]; }
eventually "$E2E_PATIENCE" listening || fail "weston did not start: $(tail -5 "$ARTIFACTS/wayland-weston.log")"

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=velmora-wayland SDL_VIDEODRIVER=wayland
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
start_launcher
frames_past 3 || fail "no frames on Wayland: $(cat "$GAME/launcher.out")"
# A launcher that fell back to X11 would have a window of its own there.
[ -z "$(xdotool search --classname velmora-launcher 2>/dev/null || true)" ] ||
    fail "the launcher opened an X11 window instead of a Wayland one"
shot wayland-main
pass "frames drawn on weston (frame $(probe_frame))"

kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM on Wayland gave exit '$EXIT_CODE'"
pass "SIGTERM on Wayland ends with 0"
