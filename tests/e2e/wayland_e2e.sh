#!/usr/bin/env bash
# The launcher on SDL's Wayland driver inside a real compositor: Debian's
# weston, nested in the test's X server through its x11 back end (its
# headless back end offers no seat, which Debian's SDL needs). Frames are
# drawn (the probe's frame counter moves), no X11 window of the launcher's
# appears, dragging an empty spot of the borderless window moves it (the
# compositor moves it, asked through the window's hit test), and SIGTERM ends
# it with exit code 0. On a doubled output the launcher draws in the
# output's pixels at a scale twice the desktop's.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display
command -v weston >/dev/null || { echo "weston is not installed here: skipped"; exit 77; }

make_game
no_version_server
runtime=$(mktemp -d /tmp/velmora-wayland-XXXXXX)
E2E_TMP_ROOTS+=("$runtime")
chmod 700 "$runtime"
# A plain background and no panel: the screenshots show the launcher's
# window and nothing of weston's own.
printf '[core]\nidle-time=0\n[shell]\nbackground-color=0xff204060\npanel-position=none\n' > "$runtime/weston.ini"
XDG_RUNTIME_DIR=$runtime weston --config="$runtime/weston.ini" --backend=x11-backend.so --socket=velmora-wayland \
    --width=1280 --height=800 --idle-time=0 > "$ARTIFACTS/wayland-weston.log" 2>&1 &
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
pass "frames drawn on weston (frame $(probe_frame))"

# Dragging: the pointer goes to the middle of weston's output, which a window
# of at least half the output's size covers wherever weston placed it; the
# probe says where that is in the window, so where the window is.
weston_window=$(xwininfo -root -tree | awk '/"Weston Compositor/ && !found { print $1; found = 1 }')
[ -n "$weston_window" ] || fail "no weston window"
OUT_X=$(xwininfo -id "$weston_window" | awk '/Absolute upper-left X/ { print $4 }')
OUT_Y=$(xwininfo -id "$weston_window" | awk '/Absolute upper-left Y/ { print $4 }')
wait_probe greeting || fail "no greeting on Wayland"
# Weston's x11 back end follows the pointer from the moment it enters its
# window: one that was there before the window appeared is not seen until
# it leaves and comes back.
xdotool mousemove 0 0 mousemove $((OUT_X + 640)) $((OUT_Y + 400))
# Until the pointer has entered the window SDL reads it at 0,0, where the
# middle can never be: the window's top-left corner lies left of and above
# the middle by at least half the window's size.
mouse_seen() { read -r _ mx my _ < <(probe_read none); [ "$mx" != - ] && [ "$mx" != -1 ] && [ "$mx $my" != "0 0" ]; }
eventually "$E2E_PATIENCE" mouse_seen || fail "the launcher never saw the pointer in the middle of the output"
read -r _ mx my _ < <(probe_read none)
left=$((OUT_X + 640 - mx)) top=$((OUT_Y + 400 - my))
# Press on the greeting (text, no control), move by (150, 90), release; then
# the pointer goes 10 pixels further. Where the window went along, the
# launcher sees it 10 pixels past the greeting's centre, else 160 and 100.
read -r gx gy < <(probe_centre greeting)
sx=$((left + gx)) sy=$((top + gy))
shot wayland-main
xdotool mousemove "$sx" "$sy"
wait_mouse "$gx" "$gy" 0 >/dev/null || fail "the launcher did not see the pointer over its greeting at $gx,$gy (from $mx,$my at the middle): $(probe_read greeting)"
# The press goes to the launcher, whose answer (SDL's hit test: move me)
# reaches weston on the launcher's own connection; weston starts the move
# only while the button is still down. The launcher draws on for a moment
# after input, and with vsync each frame waits until weston has taken the
# one before: three frames after the press, weston has read the answer.
pressed_at=$(probe_frame)
xdotool mousedown 1
frames_past() { [ "$(probe_frame)" -ge "$1" ]; }
eventually "$E2E_PATIENCE" frames_past $((pressed_at + 3)) || fail "the launcher drew no frame after the press"
for step in 1 2 3 4 5 6; do xdotool mousemove "$((sx + step * 25))" "$((sy + step * 15))"; done
xdotool mouseup 1
xdotool mousemove "$((sx + 160))" "$((sy + 100))"
reading=$(wait_mouse $((gx + 10)) $((gy + 10)) 0) ||
    fail "the window did not move with the drag: the launcher sees the pointer at $(probe_read none | cut -d' ' -f2,3), expected $((gx + 10)) $((gy + 10))"
shot wayland-dragged
pass "dragged by an empty spot: the compositor moved the window by 150,90"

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
XDG_RUNTIME_DIR=$runtime weston --config="$runtime/weston.ini" --backend=x11-backend.so --socket=velmora-wayland-2x \
    --width=960 --height=540 --scale=2 --idle-time=0 > "$ARTIFACTS/wayland-weston-2x.log" 2>&1 &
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
pass "a doubled output: 1470x922 pixels drawn, smallest text 25.5 px"
kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM on the doubled output gave exit '$EXIT_CODE'"
