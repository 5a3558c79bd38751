#!/usr/bin/env bash
# The launcher on SDL's Wayland driver inside a real compositor: Debian's
# weston, nested in the test's X server through its x11 back end (its
# headless back end offers no seat, which Debian's SDL needs). Frames are
# drawn (the probe's frame counter moves), no X11 window of the launcher's
# appears, and SIGTERM ends it with exit code 0. On a doubled output the
# launcher draws in the output's pixels at a scale twice the desktop's.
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

# A doubled output (weston's --scale=2): the desktop counts 960x540 units,
# the launcher's window takes 735x461 of them (the smallest display scale,
# 0.75) and draws on twice as many pixels, its text as sharp as on a display
# of that many pixels: the scale is 1.5, the smallest text 17 x 1.5 px.
kill "$WESTON_PID" 2>/dev/null
wait "$WESTON_PID" 2>/dev/null
XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --socket=velmora-wayland-2x --width=960 --height=540 \
    --scale=2 --idle-time=0 > "$ARTIFACTS/wayland-weston-2x.log" 2>&1 &
WESTON_PID=$!
listening_2x() { [ -S "$runtime/velmora-wayland-2x" ]; }
eventually "$E2E_PATIENCE" listening_2x || fail "weston --scale=2 did not start: $(tail -5 "$ARTIFACTS/wayland-weston-2x.log")"
export WAYLAND_DISPLAY=velmora-wayland-2x
rm -f "$VELMORA_UI_PROBE"
start_launcher
wait_probe start_game || fail "nothing drawn on the doubled output: $(cat "$GAME/launcher.out")"
drawn=$(awk '$1 == "window" { print $2 "x" $3; exit }' "$VELMORA_UI_PROBE")
smallest=$(awk '$1 == "font_min" { print $2; exit }' "$VELMORA_UI_PROBE")
[ "$drawn" = 1470x922 ] || fail "on a doubled output the launcher draws on $drawn pixels, not 1470x922"
[ "$smallest" = 25.50 ] || fail "on a doubled output the smallest text is $smallest px, not 25.50"
shot wayland-2x-main
pass "a doubled output: 1470x922 pixels drawn, smallest text 25.5 px"
kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM on the doubled output gave exit '$EXIT_CODE'"
